// LZMA "alone" data as GUID-defined sections carry it: a 13-byte header (properties byte,
// dictionary size, unpacked size) and a raw LZMA1 stream, through Debian's liblzma.
#ifndef TOOLS_ZELMO_FIRMWARE_IMAGE_LZMA_H_
#define TOOLS_ZELMO_FIRMWARE_IMAGE_LZMA_H_

#include <cstdint>
#include <string>

#include "FirmwareImage.h"

namespace ZelmoFirmwareImage {

inline constexpr std::size_t kLzmaHeaderSize = 13;
inline constexpr std::uint64_t kLzmaUnknownSize = ~std::uint64_t{0};

struct LzmaHeader {
  LzmaProperties Properties;
  std::uint64_t UnpackedSize = 0;
};

// Reads the header; nullopt when the data is shorter than a header or its properties byte is
// not a valid lc/lp/pb triple.
std::optional<LzmaHeader> ReadLzmaHeader(const std::uint8_t *Data, std::size_t Size);

// Unpacks at most MaxBytes. On failure returns false with the reason in Why (a stream that does
// not decode, ends early, or would produce more than MaxBytes).
bool LzmaDecode(const std::uint8_t *Data, std::size_t Size, std::uint64_t MaxBytes, Bytes &Out, std::string &Why);

// Packs with the given properties, one thread, no end marker, the real unpacked size in the
// header: the firmware's decoder hangs on the "unknown size" value.
Bytes LzmaEncode(const Bytes &Data, const LzmaProperties &Properties);

}  // namespace ZelmoFirmwareImage

#endif  // TOOLS_ZELMO_FIRMWARE_IMAGE_LZMA_H_
