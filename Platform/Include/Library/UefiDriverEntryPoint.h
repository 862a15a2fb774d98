// The image entry glue and the lists that each module's description provides to it.
#ifndef PLATFORM_LIBRARY_UEFI_DRIVER_ENTRY_POINT_H_
#define PLATFORM_LIBRARY_UEFI_DRIVER_ENTRY_POINT_H_

#include <Uefi.h>

UEFI_C_BEGIN

// The image's entry point: revision check, constructors, unload handler, module entry.
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Provided by the module description.
VOID EFIAPI ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI ProcessLibraryDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ProcessModuleUnloadList(EFI_HANDLE ImageHandle);

UEFI_C_END

#endif  // PLATFORM_LIBRARY_UEFI_DRIVER_ENTRY_POINT_H_
