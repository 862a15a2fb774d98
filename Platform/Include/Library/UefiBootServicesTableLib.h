#ifndef PLATFORM_LIBRARY_UEFI_BOOT_SERVICES_TABLE_LIB_H_
#define PLATFORM_LIBRARY_UEFI_BOOT_SERVICES_TABLE_LIB_H_

#include <Uefi.h>

UEFI_C_BEGIN

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

// Sets the three globals from the image's arguments.
EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

UEFI_C_END

#endif  // PLATFORM_LIBRARY_UEFI_BOOT_SERVICES_TABLE_LIB_H_
