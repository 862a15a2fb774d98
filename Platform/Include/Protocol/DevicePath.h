// EFI_DEVICE_PATH_PROTOCOL and the two nodes an application needs to name a file on its own
// volume, from the public UEFI specification.
#ifndef PLATFORM_PROTOCOL_DEVICE_PATH_H_
#define PLATFORM_PROTOCOL_DEVICE_PATH_H_

#include <Uefi.h>

#define EFI_DEVICE_PATH_PROTOCOL_GUID                                              \
  {                                                                                \
    0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

// Every node starts with this header; Length (little-endian, unaligned) counts the header too.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
UEFI_STATIC_ASSERT(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "a node header is 4 bytes");

#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_FILEPATH_DP 0x04
// A file of a firmware volume, named by its GUID (PI standard): the header, then the EFI_GUID.
#define MEDIA_PIWG_FW_FILE_DP 0x06
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF

// A file path node: the header, then the NUL-terminated CHAR16 path ("\EFI\BOOT\X.EFI").
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
} FILEPATH_DEVICE_PATH;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(FILEPATH_DEVICE_PATH, PathName) == 4, "the path follows the header");

UEFI_C_BEGIN
extern EFI_GUID gEfiDevicePathProtocolGuid;
UEFI_C_END

#endif  // PLATFORM_PROTOCOL_DEVICE_PATH_H_
