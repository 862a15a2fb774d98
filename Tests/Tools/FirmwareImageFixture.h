// Small firmware images built from parts, for the tool's tests and the fuzz target's seeds: an
// outer volume holding an FV_IMAGE file whose LZMA section holds a DXE volume, as Debian's OVMF
// is made, small enough to build in a millisecond; and minimal PE32+ images to insert.
#ifndef TESTS_TOOLS_FIRMWARE_IMAGE_FIXTURE_H_
#define TESTS_TOOLS_FIRMWARE_IMAGE_FIXTURE_H_

#include <cstdint>
#include <random>
#include <vector>

#include "Tools/ZelmoFirmwareImage/FirmwareImage.h"
#include "Tools/ZelmoFirmwareImage/Lzma.h"

namespace FirmwareImageFixture {

using ZelmoFirmwareImage::Bytes;
using ZelmoFirmwareImage::Guid;

inline void PutLe(Bytes &Out, std::size_t At, std::uint64_t Value, unsigned Count) {
  for (unsigned Index = 0; Index < Count; Index++) {
    Out[At + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
  }
}

inline Guid NumberedGuid(std::uint8_t Number) {
  Guid Value{{0x5A, 0x1E, 0x70, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0, 0, 0, 0}};
  Value.Value[15] = Number;
  return Value;
}

// Sections one after the other, each at a 4-byte boundary.
inline Bytes Sections(const std::vector<Bytes> &List) {
  Bytes Out;
  for (const Bytes &Section : List) {
    Out.resize((Out.size() + 3) / 4 * 4, 0);
    Out.insert(Out.end(), Section.begin(), Section.end());
  }
  return Out;
}

inline Bytes Ui(const char *Name) {
  Bytes Text;
  for (const char *C = Name; *C != '\0'; C++) {
    Text.push_back(static_cast<std::uint8_t>(*C));
    Text.push_back(0);
  }
  Text.push_back(0);
  Text.push_back(0);
  return ZelmoFirmwareImage::BuildSection(0x15, Text);
}

inline Bytes LzmaSection(const Bytes &Inner) {
  const Bytes Packed = ZelmoFirmwareImage::LzmaEncode(Inner, {});
  Bytes Header(20);
  std::copy(ZelmoFirmwareImage::kLzmaSection.Value.begin(), ZelmoFirmwareImage::kLzmaSection.Value.end(),
            Header.begin());
  PutLe(Header, 16, 0x18, 2);
  PutLe(Header, 18, 0x01, 2);  // processing required
  Header.insert(Header.end(), Packed.begin(), Packed.end());
  return ZelmoFirmwareImage::BuildSection(0x02, Header);
}

// A GUID-defined CRC32 section: the CRC of the data after the section's header.
inline Bytes Crc32Section(const Bytes &Inner) {
  Bytes Header(24);
  std::copy(ZelmoFirmwareImage::kCrc32Section.Value.begin(), ZelmoFirmwareImage::kCrc32Section.Value.end(),
            Header.begin());
  PutLe(Header, 16, 0x1C, 2);
  PutLe(Header, 18, 0x02, 2);  // authentication status valid
  std::uint32_t Crc = 0xFFFFFFFF;
  for (std::uint8_t Byte : Inner) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  PutLe(Header, 20, ~Crc, 4);
  Header.insert(Header.end(), Inner.begin(), Inner.end());
  return ZelmoFirmwareImage::BuildSection(0x02, Header);
}

// A compression section that holds its sections uncompressed.
inline Bytes UncompressedSection(const Bytes &Inner) {
  Bytes Data(5, 0);
  PutLe(Data, 0, Inner.size(), 4);
  Data.insert(Data.end(), Inner.begin(), Inner.end());
  return ZelmoFirmwareImage::BuildSection(0x01, Data);
}

// A volume of Length bytes (a multiple of 4 KiB), erase polarity 1, FFS2, with the files laid
// out one after the other at 8-byte boundaries.
inline Bytes Volume(const std::vector<Bytes> &Files, std::size_t Length,
                    const Guid &FileSystem = ZelmoFirmwareImage::kFfs2FileSystem) {
  Bytes Out(Length, 0xFF);
  std::fill(Out.begin(), Out.begin() + 0x48, 0);
  std::copy(FileSystem.Value.begin(), FileSystem.Value.end(), Out.begin() + 16);
  PutLe(Out, 32, Length, 8);
  PutLe(Out, 40, 0x4856465F, 4);
  PutLe(Out, 44, 0x0004FEFF, 4);  // erase polarity 1 among the usual capabilities
  PutLe(Out, 48, 0x48, 2);
  Out[55] = 2;
  PutLe(Out, 56, Length / 0x1000, 4);
  PutLe(Out, 60, 0x1000, 4);
  std::uint16_t Sum = 0;
  for (std::size_t Index = 0; Index < 0x48; Index += 2) {
    Sum = static_cast<std::uint16_t>(Sum + (Out[Index] | Out[Index + 1] << 8));
  }
  PutLe(Out, 50, static_cast<std::uint16_t>(0x10000 - Sum), 2);
  std::size_t At = 0x48;
  for (const Bytes &File : Files) {
    std::copy(File.begin(), File.end(), Out.begin() + static_cast<std::ptrdiff_t>(At));
    At = (At + File.size() + 7) / 8 * 8;
  }
  return Out;
}

inline Bytes FfsFile(std::uint8_t Number, std::uint8_t Type, const Bytes &Data) {
  return ZelmoFirmwareImage::BuildFile(NumberedGuid(Number), Type, 0, Data, 0xFF, false);
}

// The DXE volume of the small image: a DXE core and one driver.
inline Bytes DxeVolume(std::size_t Length = 0x10000) {
  const Bytes Core = FfsFile(1, 0x05, Sections({ZelmoFirmwareImage::BuildSection(0x10, Bytes(256, 0xC3)), Ui("Core")}));
  const Bytes Driver = FfsFile(2, 0x07,
                               Sections({ZelmoFirmwareImage::BuildSection(0x13, {0x06, 0x08}),
                                         ZelmoFirmwareImage::BuildSection(0x10, Bytes(512, 0x90)), Ui("Existing")}));
  return Volume({Core, Driver}, Length);
}

// The small image: an outer volume with the DXE volume packed in an FV_IMAGE file.
inline Bytes PackedImage(const Bytes &Dxe, std::size_t OuterLength = 0x8000) {
  const Bytes Holder =
      FfsFile(9, 0x0B, Sections({LzmaSection(Sections({ZelmoFirmwareImage::BuildSection(0x17, Dxe)}))}));
  return Volume({Holder}, OuterLength);
}

// A PE32+ image with the given header fields and Extra bytes of body (random when Noise).
inline Bytes MinimalPe(std::uint16_t Machine = 0x8664, std::uint16_t Magic = 0x20B, std::uint16_t Subsystem = 11,
                       std::size_t Extra = 0x200, bool Noise = false) {
  Bytes Out(0x200 + Extra, 0);
  Out[0] = 'M';
  Out[1] = 'Z';
  PutLe(Out, 0x3C, 0x40, 4);
  PutLe(Out, 0x40, 0x00004550, 4);
  PutLe(Out, 0x44, Machine, 2);
  PutLe(Out, 0x54, 0xF0, 2);  // size of the optional header
  PutLe(Out, 0x58, Magic, 2);
  PutLe(Out, 0x58 + 68, Subsystem, 2);
  if (Noise) {
    std::mt19937 Random(7);
    for (std::size_t Index = 0x200; Index < Out.size(); Index++) {
      Out[Index] = static_cast<std::uint8_t>(Random());
    }
  }
  return Out;
}

}  // namespace FirmwareImageFixture

#endif  // TESTS_TOOLS_FIRMWARE_IMAGE_FIXTURE_H_
