// A bridge on bus 0 that loses its secondary bus number in the middle of a line: once armed, it
// stops routing its bus right after its secondary-bus register has been read a given number of
// times. A successful lookup of the UART reads that register twice, once per walk.
#ifndef TESTS_SUPPORT_SECONDARY_BUS_LOSS_H_
#define TESTS_SUPPORT_SECONDARY_BUS_LOSS_H_

#include <cstdint>
#include <optional>

#include "DeviceTap.h"
#include "Simulator/PciBoards.h"

class SecondaryBusLoss {
 public:
  // The bridge at Board.Bridges[0], which sits at 0:Device.Function.
  SecondaryBusLoss(Sim::PciUartBoard &Board, std::uint8_t Device, std::uint8_t Function)
      : Board_(Board),
        Register_(Board.Pci, Device, Function),
        Tap_(Register_, [this](std::uint64_t, std::uint8_t Width) {
          const std::uint64_t Value = Register_.Read(0, Width);
          if (Remaining_ && --*Remaining_ == 0) {
            Board_.Bridges.front()->Preset(kSecondaryBus, 1, 0);
          }
          return std::optional<std::uint64_t>(Value);
        }) {
    Board.Memory.Claim(Board.Pci.Ecam(0, Device, Function, kSecondaryBus), 1, Tap_);
  }
  ~SecondaryBusLoss() { Board_.Memory.Release(Tap_); }
  SecondaryBusLoss(const SecondaryBusLoss &) = delete;
  SecondaryBusLoss &operator=(const SecondaryBusLoss &) = delete;

  // Counting starts now; the read that makes Reads is still answered with the bus number.
  void After(unsigned Reads) { Remaining_ = Reads; }

 private:
  static constexpr std::uint16_t kSecondaryBus = 0x19;

  // The register itself, reached behind the bus so that the tap's own reads leave no trace.
  class Register : public Sim::Device {
   public:
    Register(Sim::PciHost &Host, std::uint8_t Device, std::uint8_t Function)
        : Host_(Host), Device_(Device), Function_(Function) {}
    std::uint64_t Read(std::uint64_t, std::uint8_t Width) override {
      return Host_.ConfigRead(0, Device_, Function_, kSecondaryBus, Width);
    }
    void Write(std::uint64_t, std::uint8_t Width, std::uint64_t Value) override {
      Host_.ConfigWrite(0, Device_, Function_, kSecondaryBus, Width, static_cast<std::uint32_t>(Value));
    }

   private:
    Sim::PciHost &Host_;
    std::uint8_t Device_, Function_;
  };

  Sim::PciUartBoard &Board_;
  Register Register_;
  DeviceTap Tap_;
  std::optional<unsigned> Remaining_;
};

#endif  // TESTS_SUPPORT_SECONDARY_BUS_LOSS_H_
