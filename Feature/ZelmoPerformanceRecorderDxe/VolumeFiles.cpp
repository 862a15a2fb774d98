#include "VolumeFiles.h"

#include "ReadAt.h"

namespace {

constexpr UINT32 kVolumeSignature = 0x4856465F;  // "_FVH"
constexpr UINT64 kVolumeHeaderSize = 56;         // up to the block map
constexpr UINT32 kErasePolarity = 0x00000800;
constexpr UINT64 kFileHeaderSize = 24;
constexpr UINT64 kLargeFileHeaderSize = 32;
constexpr UINT8 kLargeFile = 0x01;
constexpr UINT8 kStateDataValid = 0x04;
constexpr UINT8 kStateDeleted = 0x10;
constexpr UINT8 kStateHeaderInvalid = 0x20;
constexpr UINT64 kSectionHeaderSize = 4;
constexpr UINT64 kLargeSectionHeaderSize = 8;
constexpr UINT64 kLargeSection = 0xFFFFFF;
constexpr UINT8 kSectionUserInterface = 0x15;

UINT64 Size24(CONST UINT8 *Header) {
  return static_cast<UINT64>(Header[0]) | static_cast<UINT64>(Header[1]) << 8 | static_cast<UINT64>(Header[2]) << 16;
}

UINT64 AlignUp(UINT64 Value, UINT64 Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

// The dispatcher loads images mostly in the order of their files, so a search starts after the
// file the last one found, and only then looks at the files before it.
CONST UINT8 *mLastVolume;
UINT64 mResume;

struct FOUND_FILE {
  UINT64 Body;
  UINT64 BodySize;
  UINT64 Next;
};

BOOLEAN SameName(CONST UINT8 *Header, CONST EFI_GUID &File) {
  CONST UINT8 *Name = reinterpret_cast<CONST UINT8 *>(&File);
  return ReadAt<UINT64>(Header, 0) == ReadAt<UINT64>(Name, 0) && ReadAt<UINT64>(Header, 8) == ReadAt<UINT64>(Name, 8);
}

// The valid file File among the files from Offset, a file's start, up to End. Free space (a header
// of erased bytes, whose size reads as too large or as 0) ends the files as a size that runs past
// the volume does.
BOOLEAN FindFile(CONST UINT8 *Volume, UINT64 Length, BOOLEAN Erased, UINT64 Offset, UINT64 End, CONST EFI_GUID &File,
                 FOUND_FILE &Found) {
  while (Offset < End && Offset + kFileHeaderSize <= Length) {
    CONST UINT8 *Header = Volume + Offset;
    UINT64 Size = Size24(Header + 20);
    UINT64 HeaderSize = kFileHeaderSize;
    if ((Header[19] & kLargeFile) != 0) {
      if (Offset + kLargeFileHeaderSize > Length) {
        return FALSE;
      }
      Size = ReadAt<UINT64>(Header, 24);
      HeaderSize = kLargeFileHeaderSize;
    }
    if (Size < HeaderSize || Size > Length - Offset) {
      return FALSE;
    }
    // A state bit is set by clearing it where erased bytes are all ones.
    CONST UINT8 State = Erased ? static_cast<UINT8>(~Header[23]) : Header[23];
    if ((State & kStateDataValid) != 0 && (State & (kStateDeleted | kStateHeaderInvalid)) == 0 &&
        SameName(Header, File)) {
      Found = {Offset + HeaderSize, Size - HeaderSize, AlignUp(Offset + Size, 8)};
      return TRUE;
    }
    Offset = AlignUp(Offset + Size, 8);
  }
  return FALSE;
}

// The USER_INTERFACE section among a file's top-level sections; one inside an encapsulation is
// left to the firmware's own reading.
BOOLEAN FindUserInterface(CONST UINT8 *Data, UINT64 Size, CONST UINT8 **Text, UINTN *TextSize) {
  for (UINT64 Offset = 0; Offset + kSectionHeaderSize <= Size;) {
    CONST UINT8 *Section = Data + Offset;
    UINT64 Length = Size24(Section);
    UINT64 HeaderSize = kSectionHeaderSize;
    if (Length == kLargeSection) {
      if (Offset + kLargeSectionHeaderSize > Size) {
        return FALSE;
      }
      Length = ReadAt<UINT32>(Section, 4);
      HeaderSize = kLargeSectionHeaderSize;
    }
    if (Length < HeaderSize || Length > Size - Offset) {
      return FALSE;
    }
    if (Section[3] == kSectionUserInterface) {
      *Text = Section + HeaderSize;
      *TextSize = static_cast<UINTN>(Length - HeaderSize);
      return TRUE;
    }
    Offset = AlignUp(Offset + Length, 4);
  }
  return FALSE;
}

}  // namespace

BOOLEAN VolumeFileUserInterface(CONST VOID *Base, CONST EFI_GUID &File, CONST UINT8 **Text, UINTN *Size) {
  CONST UINT8 *Volume = static_cast<CONST UINT8 *>(Base);
  if (Volume == NULL || Text == NULL || Size == NULL || ReadAt<UINT32>(Volume, 40) != kVolumeSignature) {
    return FALSE;
  }
  CONST UINT64 Length = ReadAt<UINT64>(Volume, 32);
  CONST UINT64 HeaderLength = ReadAt<UINT16>(Volume, 48);
  if (HeaderLength < kVolumeHeaderSize || HeaderLength > Length) {
    return FALSE;
  }
  CONST BOOLEAN Erased = (ReadAt<UINT32>(Volume, 44) & kErasePolarity) != 0;
  CONST UINT64 First = AlignUp(HeaderLength, 8);
  CONST UINT64 Resume = Volume == mLastVolume && mResume > First && mResume < Length ? mResume : First;
  FOUND_FILE Found;
  if (!FindFile(Volume, Length, Erased, Resume, Length, File, Found) &&
      !(Resume > First && FindFile(Volume, Length, Erased, First, Resume, File, Found))) {
    return FALSE;
  }
  mLastVolume = Volume;
  mResume = Found.Next;
  return FindUserInterface(Volume + Found.Body, Found.BodySize, Text, Size);
}

VOID VolumeFilesForget(VOID) {
  mLastVolume = NULL;
  mResume = 0;
}
