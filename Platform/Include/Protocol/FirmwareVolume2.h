// EFI_FIRMWARE_VOLUME2_PROTOCOL, as the public Platform Initialization (PI) standard defines it
// (volume 3). Only ReadSection is typed; the other members keep their places.
#ifndef PLATFORM_PROTOCOL_FIRMWARE_VOLUME2_H_
#define PLATFORM_PROTOCOL_FIRMWARE_VOLUME2_H_

#include <Uefi.h>

#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID                                         \
  {                                                                                \
    0x220E73B6, 0x6BDB, 0x4413, { 0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A } \
  }

typedef UINT8 EFI_SECTION_TYPE;
// A file's name for people: a NUL-terminated CHAR16 string.
#define EFI_SECTION_USER_INTERFACE 0x15

typedef struct EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;

// EFIAPI. With *Buffer not NULL, the section's data (its header left out) goes into the caller's
// buffer of *BufferSize bytes, cut to fit with EFI_WARN_BUFFER_TOO_SMALL; with *Buffer NULL the
// firmware allocates one, which the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                                UINTN *BufferSize, UINT32 *AuthenticationStatus);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  VOID *ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  VOID *WriteFile;
  VOID *GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID *GetInfo;
  VOID *SetInfo;
};
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 0x18, "ReadSection at 0x18");

UEFI_C_BEGIN
extern EFI_GUID gEfiFirmwareVolume2ProtocolGuid;
UEFI_C_END

#endif  // PLATFORM_PROTOCOL_FIRMWARE_VOLUME2_H_
