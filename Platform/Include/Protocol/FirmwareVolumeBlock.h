// EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, as the public Platform Initialization (PI) standard defines
// it (volume 3). Only the members that tell whether and where a volume lies in memory are typed;
// the others keep their places.
#ifndef PLATFORM_PROTOCOL_FIRMWARE_VOLUME_BLOCK_H_
#define PLATFORM_PROTOCOL_FIRMWARE_VOLUME_BLOCK_H_

#include <Uefi.h>

#define EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID                                   \
  {                                                                                \
    0x8F644FA9, 0xE850, 0x4DB1, { 0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4 } \
  }

typedef UINT32 EFI_FVB_ATTRIBUTES_2;
// The volume can be read as memory at the address GetPhysicalAddress gives.
#define EFI_FVB2_MEMORY_MAPPED 0x00004000

typedef struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FVB_GET_ATTRIBUTES)(CONST EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                                   EFI_FVB_ATTRIBUTES_2 *Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FVB_GET_PHYSICAL_ADDRESS)(CONST EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                                         EFI_PHYSICAL_ADDRESS *Address);

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL {
  EFI_FVB_GET_ATTRIBUTES GetAttributes;
  VOID *SetAttributes;
  EFI_FVB_GET_PHYSICAL_ADDRESS GetPhysicalAddress;
  VOID *GetBlockSize;
  VOID *Read;
  VOID *Write;
  VOID *EraseBlocks;
  EFI_HANDLE ParentHandle;
};
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, GetPhysicalAddress) == 0x10,
                   "GetPhysicalAddress at 0x10");
UEFI_STATIC_ASSERT(sizeof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL) == 0x40, "eight members");

UEFI_C_BEGIN
extern EFI_GUID gEfiFirmwareVolumeBlock2ProtocolGuid;
UEFI_C_END

#endif  // PLATFORM_PROTOCOL_FIRMWARE_VOLUME_BLOCK_H_
