/*
 * Latches an index written at offset 0 and serves the byte it selects at offset 1.
 */
#include "CmosDevice.h"

namespace Sim {

std::uint64_t Cmos::Read(std::uint64_t Offset, std::uint8_t) { return Offset == 1 ? Bytes_[Index_] : AllOnes(1); }

void Cmos::Write(std::uint64_t Offset, std::uint8_t, std::uint64_t Value) {
  const std::uint8_t Byte = static_cast<std::uint8_t>(Value);
  if (Offset == 0) {
    // Writing 0x8F selects byte 0x0F with NMI masked.
    Index_ = Byte & 0x7F;
    NmiMasked_ = (Byte & kNmiMask) != 0;
  } else if (Offset == 1) {
    Bytes_[Index_] = Byte;
  }
}

}  // namespace Sim
