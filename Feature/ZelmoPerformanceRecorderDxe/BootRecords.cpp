#include "BootRecords.h"

#include <Library/BaseLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/FirmwareVolumeBlock.h>
#include <Protocol/LoadedImage.h>

#include "ImageRanges.h"
#include "ReadAt.h"
#include "RecorderLog.h"
#include "VolumeFiles.h"

namespace {

BOOLEAN mEnabled;
EFI_EVENT mImageEvent;
VOID *mImageRegistration;
// Whatever the table held before us, which may be another driver's wrapper.
EFI_IMAGE_START mOriginalStartImage;
EFI_CONNECT_CONTROLLER mOriginalConnectController;

constexpr UINTN kNameLength = PERFORMANCE_STRING_SIZE - 1;

// The newest load record of each image handle, by a hash of the handle (its key plus one, 0 for
// none): a start or a connect of an image finds the image's name without walking the log, and a
// connect of any other handle, whose bucket no load filled, knows at once that it is none. A
// bucket that another handle's load took sends the search to the walk.
constexpr UINTN kImageBucketBits = 10;
UINT32 mImageLoads[static_cast<UINTN>(1) << kImageBucketBits];
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mPathToText;

UINTN ImageBucketOf(UINTN Handle) {
  return static_cast<UINTN>((static_cast<UINT64>(Handle) * 0x9E3779B97F4A7C15ULL) >> (64 - kImageBucketBits));
}

VOID ImageLoadRecorded(UINTN Handle, UINTN Key) {
  if (Key != kNoBootRecord) {
    mImageLoads[ImageBucketOf(Handle)] = static_cast<UINT32>(Key + 1);
  }
}

// The name of the newest load record of Handle, as RecorderLogImageName gives it.
BOOLEAN LoadedImageName(UINTN Handle, RECORDER_TEXT &Name) {
  CONST UINT32 Entry = mImageLoads[ImageBucketOf(Handle)];
  if (Entry == 0) {
    return FALSE;
  }
  GAUGE_DATA_ENTRY_EX *Record = NULL;
  if (RecorderLogKind(Entry - 1) == ZelmoRecordImageLoaded && !EFI_ERROR(RecorderLogGet(Entry - 1, &Record)) &&
      Record->Handle == Handle) {
    __builtin_memcpy(Name, Record->Module, sizeof(Name));
    return TRUE;
  }
  return RecorderLogImageName(Handle, Name);
}

VOID StoreAscii(RECORDER_TEXT &Name, CONST CHAR8 *Text) {
  UINTN Index = 0;
  for (; Index < kNameLength && Text[Index] != '\0'; Index++) {
    Name[Index] = Text[Index];
  }
  for (; Index < PERFORMANCE_STRING_SIZE; Index++) {
    Name[Index] = '\0';
  }
}

// Another driver's text in our log: printable ASCII as it is, anything else '?'.
CHAR8 Printable(UINT32 Character) {
  return Character >= 0x20 && Character < 0x7F ? static_cast<CHAR8>(Character) : '?';
}

CHAR8 Lower(CHAR8 Character) { return Character >= 'A' && Character <= 'Z' ? Character - 'A' + 'a' : Character; }

// The last component of a path of Count characters (ended early by a NUL), after its last '\' or
// '/', less Suffix (".efi", ".pdb") where it ends so and something is left; cut to 31 characters.
// The characters are Width bytes each, 1 (ASCII) or 2 (UCS-2, in any alignment), at Text. One
// copy of the code for every kind of name: the recorder's size is what unpacking it costs a boot.
[[gnu::noinline]] BOOLEAN StoreFileName(RECORDER_TEXT &Name, CONST VOID *Text, UINTN Count, UINTN Width,
                                        CONST CHAR8 *Suffix) {
  auto Read = [&](UINTN Index) -> UINT32 {
    CONST UINT8 *Bytes = static_cast<CONST UINT8 *>(Text) + Width * Index;
    return Width == 2 ? static_cast<UINT32>(Bytes[0] | Bytes[1] << 8) : Bytes[0];
  };
  UINTN End = 0;
  while (End < Count && Read(End) != 0) {
    End++;
  }
  UINTN Begin = End;
  while (Begin > 0 && Read(Begin - 1) != '\\' && Read(Begin - 1) != '/') {
    Begin--;
  }
  if (Suffix != NULL) {
    UINTN SuffixLength = 0;
    while (Suffix[SuffixLength] != '\0') {
      SuffixLength++;
    }
    BOOLEAN Ends = End - Begin > SuffixLength;
    for (UINTN Index = 0; Ends && Index < SuffixLength; Index++) {
      CONST UINT32 Character = Read(End - SuffixLength + Index);
      Ends = Character < 0x80 && Lower(static_cast<CHAR8>(Character)) == Suffix[Index];
    }
    End -= Ends ? SuffixLength : 0;
  }
  UINTN Length = 0;
  for (; Begin + Length < End && Length < kNameLength; Length++) {
    Name[Length] = Printable(Read(Begin + Length));
  }
  for (UINTN Index = Length; Index < PERFORMANCE_STRING_SIZE; Index++) {
    Name[Index] = '\0';
  }
  return Length > 0;
}

UINTN NodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINTN>(Node->Length[0]) | (static_cast<UINTN>(Node->Length[1]) << 8);
}

// A device path's nodes, never more than this many: a path without its end node stops here.
constexpr UINTN kMostNodes = 64;
// Images already loaded that a new registration may be handed, never more than this many: a
// firmware that kept handing them would otherwise hold the entry for ever.
constexpr UINTN kMostImagesBefore = 65536;

// The USER_INTERFACE section's first Size bytes, into Text as ReadSection would put them. The
// firmware's ReadSection copies the whole file to find a section in it, which cost a boot of OVMF
// about 2.6 million instructions for the images' names: a volume that lies in memory, as the DXE
// volume does once unpacked, is read where it lies.
BOOLEAN ReadNameInPlace(EFI_HANDLE Device, CONST EFI_GUID &File, CHAR16 (&Text)[PERFORMANCE_STRING_SIZE], UINTN &Size) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Device, &gEfiFirmwareVolumeBlock2ProtocolGuid, &Interface)) || Interface == NULL) {
    return FALSE;
  }
  auto *Block = static_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *>(Interface);
  EFI_FVB_ATTRIBUTES_2 Attributes = 0;
  EFI_PHYSICAL_ADDRESS Address = 0;
  CONST UINT8 *Section = NULL;
  UINTN SectionSize = 0;
  if (EFI_ERROR(Block->GetAttributes(Block, &Attributes)) || (Attributes & EFI_FVB2_MEMORY_MAPPED) == 0 ||
      EFI_ERROR(Block->GetPhysicalAddress(Block, &Address)) || Address == 0 ||
      !VolumeFileUserInterface(reinterpret_cast<CONST VOID *>(static_cast<UINTN>(Address)), File, &Section,
                               &SectionSize)) {
    return FALSE;
  }
  Size = SectionSize < sizeof(Text) ? SectionSize : sizeof(Text);
  __builtin_memcpy(Text, Section, Size);
  return TRUE;
}

// The same through the volume's ReadSection, into our own buffer.
BOOLEAN ReadNameBySection(EFI_HANDLE Device, CONST EFI_GUID &File, CHAR16 (&Text)[PERFORMANCE_STRING_SIZE],
                          UINTN &Size) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Device, &gEfiFirmwareVolume2ProtocolGuid, &Interface)) || Interface == NULL) {
    return FALSE;
  }
  auto *Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
  VOID *Buffer = Text;
  Size = sizeof(Text);
  UINT32 Authentication = 0;
  CONST EFI_STATUS Status =
      Volume->ReadSection(Volume, &File, EFI_SECTION_USER_INTERFACE, 0, &Buffer, &Size, &Authentication);
  // A volume that put the section anywhere but in our buffer broke the protocol's rule; what it
  // allocated is not ours to free or read.
  if (EFI_ERROR(Status) || Buffer != Text) {
    return FALSE;
  }
  Size = Size < sizeof(Text) ? Size : sizeof(Text);
  return TRUE;
}

// 1. The USER_INTERFACE section of the image's firmware-volume file: read in place where the
// volume lies in memory, else through the volume. An empty name in place is read again the
// other way, which gives the same.
BOOLEAN NameFromFirmwareVolume(CONST EFI_LOADED_IMAGE_PROTOCOL &Image, RECORDER_TEXT &Name) {
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = Image.FilePath;
  if (Image.DeviceHandle == NULL || Node == NULL || Node->Type != MEDIA_DEVICE_PATH ||
      Node->SubType != MEDIA_PIWG_FW_FILE_DP ||
      NodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID)) {
    return FALSE;
  }
  CONST EFI_GUID File = ReadAt<EFI_GUID>(Node, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  CHAR16 Text[PERFORMANCE_STRING_SIZE];
  UINTN Size = 0;
  auto Stored = [&] { return StoreFileName(Name, Text, Size / sizeof(CHAR16), sizeof(CHAR16), NULL); };
  return (ReadNameInPlace(Image.DeviceHandle, File, Text, Size) && Stored()) ||
         (ReadNameBySection(Image.DeviceHandle, File, Text, Size) && Stored());
}

// 2. The file name of the image's device path: its last file-path node.
BOOLEAN NameFromFilePath(CONST EFI_DEVICE_PATH_PROTOCOL *Node, RECORDER_TEXT &Name) {
  CONST UINT8 *Path = NULL;
  UINTN Characters = 0;
  for (UINTN Nodes = 0; Node != NULL && Nodes < kMostNodes; Nodes++) {
    CONST UINTN Length = NodeLength(Node);
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      break;
    }
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;  // a malformed node: nothing after it can be found
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      Path = reinterpret_cast<CONST UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
      Characters = (Length - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
    }
    Node = reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<CONST UINT8 *>(Node) + Length);
  }
  return Path != NULL && StoreFileName(Name, Path, Characters, sizeof(CHAR16), ".efi");
}

// 3. The PDB named by the CodeView entry of the image's debug directory (PE/COFF), every offset
// checked against the image's size.
BOOLEAN NameFromDebugDirectory(CONST EFI_LOADED_IMAGE_PROTOCOL &Image, RECORDER_TEXT &Name) {
  CONST UINT8 *Base = static_cast<CONST UINT8 *>(Image.ImageBase);
  CONST UINT64 Size = Image.ImageSize;
  auto Fits = [&](UINT64 Offset, UINT64 Length) { return Offset <= Size && Length <= Size - Offset; };
  if (Base == NULL || !Fits(0, 0x40) || ReadAt<UINT16>(Base, 0) != 0x5A4D) {  // "MZ"
    return FALSE;
  }
  CONST UINT64 Pe = ReadAt<UINT32>(Base, 0x3C);
  CONST UINT64 Optional = Pe + 24;  // after the signature and the COFF file header
  if (!Fits(Pe, 24 + 112 + 7 * 8) || ReadAt<UINT32>(Base, Pe) != 0x00004550 ||                 // "PE\0\0"
      ReadAt<UINT16>(Base, Optional) != 0x20B || ReadAt<UINT32>(Base, Optional + 108) <= 6) {  // PE32+, 7 dirs
    return FALSE;
  }
  CONST UINT64 Directory = ReadAt<UINT32>(Base, Optional + 112 + 6 * 8);
  CONST UINT64 DirectorySize = ReadAt<UINT32>(Base, Optional + 112 + 6 * 8 + 4);
  constexpr UINT64 kEntrySize = 28;
  for (UINT64 Entry = Directory; Entry + kEntrySize <= Directory + DirectorySize && Fits(Entry, kEntrySize);
       Entry += kEntrySize) {
    if (ReadAt<UINT32>(Base, Entry + 12) != 2) {  // IMAGE_DEBUG_TYPE_CODEVIEW
      continue;
    }
    CONST UINT64 Data = ReadAt<UINT32>(Base, Entry + 20);  // its address in the loaded image
    CONST UINT64 DataSize = ReadAt<UINT32>(Base, Entry + 16);
    if (!Fits(Data, DataSize) || DataSize < 4) {
      continue;
    }
    CONST UINT32 Signature = ReadAt<UINT32>(Base, Data);
    CONST UINT64 PathOffset = Signature == 0x53445352 ? 24 : Signature == 0x3031424E ? 16 : 0;  // "RSDS", "NB10"
    if (PathOffset == 0 || DataSize <= PathOffset) {
      continue;
    }
    CONST UINT8 *Path = Base + Data + PathOffset;
    return StoreFileName(Name, Path, DataSize - PathOffset, 1, ".pdb");
  }
  return FALSE;
}

// The image's name from the first of these that exists: its firmware-volume file's USER_INTERFACE
// section, the file name of its device path, the PDB of its debug directory; else "unnamed".
VOID NameImage(EFI_HANDLE Handle, RECORDER_TEXT &Name) {
  VOID *Interface = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Interface)) && Interface != NULL) {
    CONST auto &Image = *static_cast<CONST EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
    if (NameFromFirmwareVolume(Image, Name) || NameFromFilePath(Image.FilePath, Name) ||
        NameFromDebugDirectory(Image, Name)) {
      return;
    }
  }
  StoreAscii(Name, ZELMO_RECORD_UNNAMED);
}

VOID StoreHandle(RECORDER_TEXT &Name, UINTN Handle) {
  StoreAscii(Name, "handle 0x");
  UINTN Length = 9;
  BOOLEAN Leading = TRUE;
  for (INTN Shift = 60; Shift >= 0; Shift -= 4) {
    CONST UINTN Digit = (Handle >> Shift) & 0xF;
    if (Digit != 0 || !Leading || Shift == 0) {
      Name[Length++] = "0123456789ABCDEF"[Digit];
      Leading = FALSE;
    }
  }
}

// A device path's text in 31 characters, keeping what tells two controllers apart: the whole
// text when it fits; else its first node, ".." and as many of its last nodes as fit, for the
// root says where and the last nodes which device ("PciRoot(0x0)/../Pci(0x1,0x1)/Ata(0x0)");
// else ".." and the last nodes alone; else "..." and the last characters.
VOID StorePathText(CONST CHAR16 *Text, UINTN Length, RECORDER_TEXT &Name) {
  UINTN Stored = 0;
  auto Put = [&](UINTN From, UINTN To) {
    for (UINTN Index = From; Index < To && Stored < kNameLength; Index++) {
      Name[Stored++] = Printable(Text[Index]);
    }
  };
  auto PutAscii = [&](CONST CHAR8 *Ascii) {
    for (; *Ascii != '\0' && Stored < kNameLength; Ascii++) {
      Name[Stored++] = *Ascii;
    }
  };
  if (Length <= kNameLength) {
    Put(0, Length);
  } else {
    UINTN HeadEnd = 0;
    while (HeadEnd < Length && Text[HeadEnd] != '/') {
      HeadEnd++;
    }
    // The start of the longest tail of whole nodes ("/Node/Node") that fits Room.
    auto TailFrom = [&](UINTN Room) -> UINTN {
      UINTN From = Length;
      for (UINTN Index = Length; Index-- > HeadEnd;) {
        if (Text[Index] == '/') {
          if (Length - Index > Room) {
            break;
          }
          From = Index;
        }
      }
      return From;
    };
    CONST UINTN Marker = 3;  // "/.."
    UINTN From = HeadEnd + Marker < kNameLength ? TailFrom(kNameLength - HeadEnd - Marker) : Length;
    if (From < Length) {
      Put(0, HeadEnd);
      PutAscii("/..");
      Put(From, Length);
    } else if ((From = TailFrom(kNameLength - 2)) < Length) {
      PutAscii("..");
      Put(From, Length);
    } else {
      PutAscii("...");
      Put(Length - (kNameLength - 3), Length);
    }
  }
  for (; Stored < PERFORMANCE_STRING_SIZE; Stored++) {
    Name[Stored] = '\0';
  }
}

// The controller's device path as text, in the firmware's short forms where it has them.
BOOLEAN NameFromDevicePath(EFI_HANDLE Controller, RECORDER_TEXT &Name) {
  // Looked for once found: the firmware's converter stays as long as boot services do.
  VOID *Converter = mPathToText;
  VOID *Path = NULL;
  if (Converter == NULL &&
      (EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, NULL, &Converter)) || Converter == NULL)) {
    return FALSE;
  }
  mPathToText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(Converter);
  if (EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, &Path)) || Path == NULL) {
    return FALSE;
  }
  CHAR16 *Text = mPathToText->ConvertDevicePathToText(static_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Path), TRUE, TRUE);
  if (Text == NULL) {
    return FALSE;
  }
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  StorePathText(Text, Length, Name);
  gBS->FreePool(Text);
  return Length > 0;
}

// A connect's controller: the image whose handle it is, by the image's name; else its device
// path; else its handle. The path's text comes in pool memory, which UEFI hands out up to
// TPL_NOTIFY; above that the name stays empty, for a read to give it later.
VOID NameController(EFI_HANDLE Controller, RECORDER_TEXT &Name) {
  VOID *Interface = NULL;
  if (LoadedImageName(reinterpret_cast<UINTN>(Controller), Name)) {
    return;
  }
  if (Controller != NULL && !EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiLoadedImageProtocolGuid, &Interface)) &&
      Interface != NULL) {
    NameImage(Controller, Name);
    return;
  }
  CONST EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  if (Tpl > TPL_NOTIFY) {
    StoreAscii(Name, "");
    return;
  }
  if (!NameFromDevicePath(Controller, Name)) {
    StoreHandle(Name, reinterpret_cast<UINTN>(Controller));
  }
}

VOID StoreTableCrc(VOID) {
  gBS->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  gBS->CalculateCrc32(gBS, gBS->Hdr.HeaderSize, &Crc);
  gBS->Hdr.CRC32 = Crc;
}

}  // namespace

VOID EFIAPI BootRecordsImageLoaded(EFI_EVENT, VOID *) {
  // One handle a call: the buffer is ours, on the stack, and the firmware allocates nothing.
  for (;;) {
    EFI_HANDLE Handle = NULL;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, NULL, mImageRegistration, &Size, &Handle)) || Handle == NULL) {
      return;
    }
    // The moment it appeared, before the time the naming takes.
    CONST UINT64 Loaded = AsmReadTsc();
    RECORDER_TEXT Name;
    NameImage(Handle, Name);
    ImageLoadRecorded(reinterpret_cast<UINTN>(Handle),
                      RecorderLogBootPoint(reinterpret_cast<UINTN>(Handle), Name, Loaded));
    ImageRangesLoaded(Handle, Name, Loaded);
  }
}

EFI_STATUS EFIAPI BootRecordsStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  RECORDER_TEXT Name;
  // An image loaded before the recorder has no load record: it is named here, before its region.
  if (!LoadedImageName(reinterpret_cast<UINTN>(ImageHandle), Name)) {
    NameImage(ImageHandle, Name);
  }
  CONST UINTN Key = RecorderLogBootStart(ZelmoRecordImageStarted, reinterpret_cast<UINTN>(ImageHandle), Name);
  CONST EFI_STATUS Status = mOriginalStartImage(ImageHandle, ExitDataSize, ExitData);
  RecorderLogBootEnd(Key);
  ImageRangesStartReturned(ImageHandle, Status);
  return Status;
}

EFI_STATUS EFIAPI BootRecordsConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  // Named before its region starts, so that the naming is not counted in it, and now rather than
  // when the log is read, so that the FPDT's copy carries the name too.
  RECORDER_TEXT Name;
  NameController(ControllerHandle, Name);
  CONST UINTN Key =
      RecorderLogBootStart(ZelmoRecordControllerConnected, reinterpret_cast<UINTN>(ControllerHandle), Name);
  CONST EFI_STATUS Status =
      mOriginalConnectController(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive);
  RecorderLogBootEnd(Key);
  return Status;
}

VOID BootRecordsNameOnRead(UINTN Key) {
  GAUGE_DATA_ENTRY_EX *Entry = NULL;
  if (RecorderLogKind(Key) != ZelmoRecordControllerConnected || EFI_ERROR(RecorderLogGet(Key, &Entry)) ||
      Entry->Module[0] != '\0') {
    return;
  }
  // A connect made above TPL_NOTIFY, which no firmware should make, was left unnamed.
  RECORDER_TEXT Name;
  NameController(reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(Entry->Handle)), Name);
  if (Name[0] != '\0') {
    RecorderLogRename(Key, Name);
  }
}

EFI_STATUS BootRecordsStart(VOID) {
  if (!PcdGet(PcdPerformanceRecorderBootRecords)) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BootRecordsImageLoaded, NULL, &mImageEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Our notification holds back until the images already there are passed over: a firmware may
  // hand a new registration every handle it knows (OVMF does), and those loaded before us were not
  // loaded now.
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_CALLBACK);
  Status = gBS->RegisterProtocolNotify(&gEfiLoadedImageProtocolGuid, mImageEvent, &mImageRegistration);
  if (EFI_ERROR(Status)) {
    gBS->RestoreTPL(Tpl);
    gBS->CloseEvent(mImageEvent);
    return Status;
  }
  for (UINTN Passed = 0; Passed < kMostImagesBefore; Passed++) {
    EFI_HANDLE Handle = NULL;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, NULL, mImageRegistration, &Size, &Handle))) {
      break;
    }
    // Their ranges all the same, since the time is theirs too (the DXE core's above all).
    RECORDER_TEXT Name;
    NameImage(Handle, Name);
    ImageRangesLoaded(Handle, Name, 0);
  }
  gBS->RestoreTPL(Tpl);
  // No call through the table, and no other driver's change of it, between our two stores and the
  // new CRC32.
  Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  mOriginalStartImage = gBS->StartImage;
  mOriginalConnectController = gBS->ConnectController;
  gBS->StartImage = BootRecordsStartImage;
  gBS->ConnectController = BootRecordsConnectController;
  ImageRangesWrapUnloadImage();
  StoreTableCrc();
  mEnabled = TRUE;
  gBS->RestoreTPL(Tpl);
  return EFI_SUCCESS;
}

BOOLEAN BootRecordsEnabled(VOID) { return mEnabled; }

VOID BootRecordsForget(VOID) {
  VolumeFilesForget();
  for (UINT32 &Entry : mImageLoads) {
    Entry = 0;
  }
  mPathToText = NULL;
  mEnabled = FALSE;
  mImageEvent = NULL;
  mImageRegistration = NULL;
  mOriginalStartImage = NULL;
  mOriginalConnectController = NULL;
}
