// Little-endian fields, alignment and the CRC32 of GUID-defined CRC32 sections, shared by the
// reader and the writer.
#ifndef TOOLS_ZELMO_FIRMWARE_IMAGE_BYTE_ORDER_H_
#define TOOLS_ZELMO_FIRMWARE_IMAGE_BYTE_ORDER_H_

#include <cstddef>
#include <cstdint>

#include "FirmwareImage.h"

namespace ZelmoFirmwareImage {

inline std::uint64_t ReadLe(const std::uint8_t *Data, unsigned Count) {
  std::uint64_t Value = 0;
  for (unsigned Index = 0; Index < Count; Index++) {
    Value |= static_cast<std::uint64_t>(Data[Index]) << (8 * Index);
  }
  return Value;
}

inline void PutLe(Bytes &Out, std::size_t At, std::uint64_t Value, unsigned Count) {
  for (unsigned Index = 0; Index < Count; Index++) {
    Out[At + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
  }
}

inline std::size_t AlignUp(std::size_t Value, std::size_t To) { return (Value + To - 1) / To * To; }

// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), as the CRC32 section uses.
inline std::uint32_t Crc32(const std::uint8_t *Data, std::size_t Size) {
  std::uint32_t Crc = 0xFFFFFFFF;
  for (std::size_t Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}

}  // namespace ZelmoFirmwareImage

#endif  // TOOLS_ZELMO_FIRMWARE_IMAGE_BYTE_ORDER_H_
