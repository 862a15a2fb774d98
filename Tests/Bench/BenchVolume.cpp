/*
 * Reaches files on the volume this image was itself started from; both ways in begin with the
 * DeviceHandle that BenchLoadedImage finds. To run an image, FileDevicePath appends a file node to
 * the volume's device path, BenchLoad passes that to LoadImage, and BenchLoadAndStart starts the
 * result. To read data, BenchReadFile opens the volume's root directory instead. Failures go back
 * to the caller as a status, except in BenchStartRecorder, which turns the result into a bench
 * check.
 */
#include "BenchVolume.h"

#include <Library/FileVolumeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

#include "BenchConsole.h"

static constexpr UINTN kMaximumPathCharacters = 96;

// The length is two bytes, low byte first, and counts the node's own 4-byte header: 0x2C, 0x01
// gives 0x012C, 300 bytes.
static UINTN NodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<UINTN>(Node->Length[0]) | (static_cast<UINTN>(Node->Length[1]) << 8);
}

static VOID SetNode(EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  Node->Length[0] = static_cast<UINT8>(Length);
  Node->Length[1] = static_cast<UINT8>(Length >> 8);
}

static EFI_LOADED_IMAGE_PROTOCOL *BenchLoadedImage(VOID) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, &Interface))) {
    return NULL;
  }
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
}

// The volume's device path with one file node for Path and the end node; freed by the caller.
static EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(CONST CHAR8 *Path) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = BenchLoadedImage();
  if (LoadedImage == NULL) {
    return NULL;
  }
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(LoadedImage->DeviceHandle, &gEfiDevicePathProtocolGuid, &Interface))) {
    return NULL;
  }
  CONST UINT8 *Volume = static_cast<CONST UINT8 *>(Interface);
  UINTN VolumeLength = 0;
  for (;;) {
    CONST auto *Node = reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Volume + VolumeLength);
    // The end node is not counted, since the file node will take its place. A length below the
    // header size also stops the walk; a zero length would otherwise keep it on the same node
    // forever.
    if (Node->Type == END_DEVICE_PATH_TYPE || NodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      break;
    }
    VolumeLength += NodeLength(Node);
  }

  UINTN PathCharacters = 0;
  while (Path[PathCharacters] != '\0' && PathCharacters < kMaximumPathCharacters) {
    PathCharacters++;
  }
  // The name is stored as CHAR16 with its terminator: the 30 characters of BENCH_EMPTY_IMAGE_PATH
  // give 4 + 31 * 2 = 66 bytes.
  CONST UINTN FileNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (PathCharacters + 1) * sizeof(CHAR16);
  VOID *Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EFI_BOOT_SERVICES_DATA,
                                  VolumeLength + FileNodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL), &Buffer))) {
    return NULL;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < VolumeLength; Index++) {
    Bytes[Index] = Volume[Index];
  }
  auto *File = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes + VolumeLength);
  SetNode(File, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, FileNodeLength);
  // The node is only byte-aligned after the volume's nodes, so the name goes in byte by byte.
  UINT8 *Name = Bytes + VolumeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  // The index runs one past the last character to write the terminator; 'E' becomes the bytes
  // 0x45, 0x00.
  for (UINTN Index = 0; Index <= PathCharacters; Index++) {
    CONST UINT8 Character = Index < PathCharacters ? static_cast<UINT8>(Path[Index]) : 0;
    Name[2 * Index] = Character;
    Name[2 * Index + 1] = 0;
  }
  SetNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes + VolumeLength + FileNodeLength), END_DEVICE_PATH_TYPE,
          END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
}

EFI_STATUS BenchLoad(CONST CHAR8 *Path, EFI_HANDLE *Image) {
  *Image = NULL;
  EFI_DEVICE_PATH_PROTOCOL *FilePath = FileDevicePath(Path);
  if (FilePath == NULL) {
    return EFI_NOT_FOUND;
  }
  // With no source buffer, the firmware reads the image itself from the path; FALSE says the
  // request does not come from the boot manager.
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, FilePath, NULL, 0, Image);
  gBS->FreePool(FilePath);
  // LoadImage can hand out a handle together with an error such as EFI_SECURITY_VIOLATION, so the
  // handle is cleared to keep NULL the sign of every failed load.
  if (EFI_ERROR(Status)) {
    *Image = NULL;
  }
  return Status;
}

VOID BenchLoadAndStart(CONST CHAR8 *Path, EFI_STATUS *LoadStatus, EFI_STATUS *StartStatus, EFI_HANDLE *Image) {
  *StartStatus = EFI_NOT_READY;
  *LoadStatus = BenchLoad(Path, Image);
  // After a failed load StartStatus stays EFI_NOT_READY; otherwise it is what StartImage returned,
  // which includes the image's own exit status.
  if (!EFI_ERROR(*LoadStatus)) {
    *StartStatus = gBS->StartImage(*Image, NULL, NULL);
  }
}

VOID BenchStartRecorder(VOID) {
  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;
  EFI_HANDLE Image;
  // A failed load needs no check of its own: it leaves StartStatus at EFI_NOT_READY, which fails
  // the check below.
  BenchLoadAndStart(BENCH_RECORDER_PATH, &LoadStatus, &StartStatus, &Image);
  BenchCheckEqual("recorder-start-status", StartStatus, EFI_SUCCESS);
}

EFI_STATUS BenchReadFile(CONST CHAR8 *Path, CHAR8 *Buffer, UINTN Capacity, UINTN *Length) {
  // Done before anything can fail, so the caller finds an empty string on every error path;
  // Capacity must be at least 1.
  Buffer[0] = '\0';
  if (Length != NULL) {
    *Length = 0;
  }
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = BenchLoadedImage();
  if (LoadedImage == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status = OpenVolumeRoot(gBS, LoadedImage->DeviceHandle, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 Name[kMaximumPathCharacters + 1];
  AsciiToChar16(Path, Name, kMaximumPathCharacters + 1);
  EFI_FILE_PROTOCOL *File = NULL;
  Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    // Read takes the room and returns the count in Size. With a Capacity of 64, a 10-byte file
    // gets its NUL at Buffer[10], while a longer file is cut at 63 bytes and still reports
    // success.
    UINTN Size = Capacity - 1;
    Status = File->Read(File, &Size, Buffer);
    Buffer[EFI_ERROR(Status) ? 0 : Size] = '\0';
    if (Length != NULL && !EFI_ERROR(Status)) {
      *Length = Size;
    }
    File->Close(File);
  }
  Root->Close(Root);
  return Status;
}
