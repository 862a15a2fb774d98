// Firmware volumes built byte by byte as the public PI standard lays out volumes, files and
// sections, each exactly as long as it says: what the recorder reads images' names from.
#ifndef ZELMO_TESTS_SUPPORT_VOLUME_BYTES_H_
#define ZELMO_TESTS_SUPPORT_VOLUME_BYTES_H_

#include <Uefi.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace VolumeBytesFor {

using BYTES = std::vector<std::uint8_t>;

constexpr std::uint8_t kUi = 0x15;
constexpr std::uint8_t kPe32 = 0x10;
constexpr std::uint8_t kValid = 0x07;    // header construction, header valid, data valid
constexpr std::uint8_t kDeleted = 0x17;  // the same, deleted

inline void Put(BYTES &To, std::size_t At, std::uint64_t Value, std::size_t Size) {
  for (std::size_t Index = 0; Index < Size; Index++) {
    To[At + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
  }
}

struct SECTION {
  std::uint8_t Type;
  BYTES Data;
  bool Large = false;  // the four-byte size of an extended header
};

struct VOLUME_FILE {
  EFI_GUID Name;
  std::vector<SECTION> Sections;
  std::uint8_t State = kValid;
  bool Large = false;
  std::uint64_t SizeOver = 0;  // added to the size the header gives
};

inline BYTES Ui(const std::u16string &Text) {
  BYTES Data;
  for (char16_t Character : Text + u'\0') {
    Data.push_back(static_cast<std::uint8_t>(Character));
    Data.push_back(static_cast<std::uint8_t>(Character >> 8));
  }
  return Data;
}

inline BYTES FileBytes(const VOLUME_FILE &Described, bool Erased) {
  const std::size_t HeaderSize = Described.Large ? 32 : 24;
  BYTES Body;
  for (const SECTION &Section : Described.Sections) {
    while (Body.size() % 4 != 0) {
      Body.push_back(0);
    }
    const std::size_t Header = Section.Large ? 8 : 4;
    const std::size_t At = Body.size();
    Body.resize(At + Header);
    Put(Body, At, Section.Large ? 0xFFFFFF : Header + Section.Data.size(), 3);
    Body[At + 3] = Section.Type;
    if (Section.Large) {
      Put(Body, At + 4, Header + Section.Data.size(), 4);
    }
    Body.insert(Body.end(), Section.Data.begin(), Section.Data.end());
  }
  BYTES File(HeaderSize);
  std::memcpy(File.data(), &Described.Name, sizeof(EFI_GUID));
  File[18] = 0x07;  // a driver
  File[19] = Described.Large ? 0x01 : 0x00;
  const std::uint64_t Size = HeaderSize + Body.size() + Described.SizeOver;
  if (Described.Large) {
    Put(File, 24, Size, 8);
  } else {
    Put(File, 20, Size, 3);
  }
  File[23] = Erased ? static_cast<std::uint8_t>(~Described.State) : Described.State;
  File.insert(File.end(), Body.begin(), Body.end());
  return File;
}

// A volume header with a two-entry block map, the files, and free space after them.
inline BYTES VolumeBytes(const std::vector<VOLUME_FILE> &Files, bool Erased, std::size_t Free = 64) {
  const std::uint8_t Erase = Erased ? 0xFF : 0x00;
  BYTES Volume(72, 0);
  Put(Volume, 40, 0x4856465F, 4);
  Put(Volume, 44, Erased ? 0x800 : 0, 4);
  Put(Volume, 48, 72, 2);
  for (const VOLUME_FILE &File : Files) {
    while (Volume.size() % 8 != 0) {
      Volume.push_back(Erase);
    }
    const BYTES Bytes = FileBytes(File, Erased);
    Volume.insert(Volume.end(), Bytes.begin(), Bytes.end());
  }
  Volume.insert(Volume.end(), Free, Erase);
  Put(Volume, 32, Volume.size(), 8);
  return Volume;
}

}  // namespace VolumeBytesFor

#endif  // ZELMO_TESTS_SUPPORT_VOLUME_BYTES_H_
