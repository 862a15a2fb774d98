// Stands in front of a device (or of one register of it) on a bus, so that a test sees each
// access first: it may count them, change the world between two of them, or answer in the
// device's place. Claimed after the device, it shadows it, as a later decoder does.
#ifndef TESTS_SUPPORT_DEVICE_TAP_H_
#define TESTS_SUPPORT_DEVICE_TAP_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "Simulator/Board.h"

class DeviceTap : public Sim::Device {
 public:
  // Read returns the value the reader gives, or forwards when it gives none.
  using READER = std::function<std::optional<std::uint64_t>(std::uint64_t Offset, std::uint8_t Width)>;
  using WRITER = std::function<void(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value)>;

  explicit DeviceTap(Sim::Device &Target, READER OnRead = {}, WRITER OnWrite = {})
      : Target_(Target), OnRead_(std::move(OnRead)), OnWrite_(std::move(OnWrite)) {}

  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override {
    if (OnRead_) {
      if (std::optional<std::uint64_t> Answer = OnRead_(Offset, Width)) {
        return *Answer;
      }
    }
    return Target_.Read(Offset, Width);
  }

  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override {
    if (OnWrite_) {
      OnWrite_(Offset, Width, Value);
    }
    Target_.Write(Offset, Width, Value);
  }

 private:
  Sim::Device &Target_;
  READER OnRead_;
  WRITER OnWrite_;
};

#endif  // TESTS_SUPPORT_DEVICE_TAP_H_
