// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL, from the public UEFI specification.
// Members that nothing in this tree calls are untyped, but every member keeps its place.
#ifndef PLATFORM_PROTOCOL_SIMPLE_FILE_SYSTEM_H_
#define PLATFORM_PROTOCOL_SIMPLE_FILE_SYSTEM_H_

#include <Uefi.h>

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID                                       \
  {                                                                                \
    0x964E5B22, 0x6459, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

#define EFI_FILE_MODE_READ 0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE 0x0000000000000002ULL
#define EFI_FILE_MODE_CREATE 0x8000000000000000ULL

typedef struct EFI_FILE_PROTOCOL EFI_FILE_PROTOCOL;
typedef struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                          UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
// BufferSize: room in Buffer on the way in, bytes read on the way out; 0 at the end of the file.
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
// Closes the file whatever the outcome; a warning when it could not be deleted.
typedef EFI_STATUS(EFIAPI *EFI_FILE_DELETE)(EFI_FILE_PROTOCOL *This);
// BufferSize: bytes to write on the way in, bytes written on the way out.
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL *This);
// BufferSize: room in Buffer on the way in, the size of the information on the way out
// (EFI_BUFFER_TOO_SMALL when it did not fit).
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize,
                                              VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_INFO)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize,
                                              VOID *Buffer);

#define EFI_FILE_INFO_ID                                                           \
  {                                                                                \
    0x09576E92, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;
UEFI_STATIC_ASSERT(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 bytes");

// Followed by the file's name, NUL-terminated; Size counts the whole record with it.
typedef struct {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
} EFI_FILE_INFO;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_INFO, FileSize) == 8, "FileSize at 8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_INFO, Attribute) == 72, "Attribute at 72");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_INFO, FileName) == 80, "FileName at 80");

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  VOID *GetPosition;
  VOID *SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
};
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_PROTOCOL, Open) == 0x08, "Open at 0x08");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_PROTOCOL, Close) == 0x10, "Close at 0x10");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_PROTOCOL, Delete) == 0x18, "Delete at 0x18");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_PROTOCOL, Read) == 0x20, "Read at 0x20");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_PROTOCOL, Write) == 0x28, "Write at 0x28");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_PROTOCOL, GetInfo) == 0x40, "GetInfo at 0x40");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_PROTOCOL, SetInfo) == 0x48, "SetInfo at 0x48");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FILE_PROTOCOL, Flush) == 0x50, "Flush at 0x50");

typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                                        EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 0x08, "OpenVolume at 0x08");

UEFI_C_BEGIN
extern EFI_GUID gEfiSimpleFileSystemProtocolGuid;
UEFI_C_END

#endif  // PLATFORM_PROTOCOL_SIMPLE_FILE_SYSTEM_H_
