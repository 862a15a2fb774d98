// The real-time clock's CMOS RAM behind its index port (0x70) and data port (0x71): 128 bytes.
// Bit 7 of a value written to the index port masks NMI and is not part of the index. The index
// port cannot be read back on the chipsets this models (it reads all ones). The clock registers
// (0x00-0x0D) are plain bytes here: nothing ticks.
#ifndef SIMULATOR_CMOS_DEVICE_H_
#define SIMULATOR_CMOS_DEVICE_H_

#include <array>
#include <cstdint>

#include "Board.h"

namespace Sim {

class Cmos : public Device {
 public:
  // Defined here from the chipset's behaviour, never taken from the libraries' register headers: this model
  // is the oracle the libraries are checked against, and one that shared their constants could not
  // catch a wrong one.
  static constexpr std::uint64_t kIndexPort = 0x70;
  static constexpr std::uint8_t kNmiMask = 0x80;

  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override;
  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override;

  std::uint8_t Byte(std::uint8_t Index) const { return Bytes_[Index & 0x7F]; }
  void SetByte(std::uint8_t Index, std::uint8_t Value) { Bytes_[Index & 0x7F] = Value; }
  std::uint8_t Index() const { return Index_; }
  bool NmiMasked() const { return NmiMasked_; }

 private:
  std::array<std::uint8_t, 128> Bytes_{};
  std::uint8_t Index_ = 0;
  bool NmiMasked_ = false;
};

}  // namespace Sim

#endif  // SIMULATOR_CMOS_DEVICE_H_
