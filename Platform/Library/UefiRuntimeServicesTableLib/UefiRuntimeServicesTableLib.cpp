/*
 * Caches the runtime services pointer in gRT when the library is constructed; a null system table
 * leaves it null.
 */
#include <Library/DebugLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

EFI_RUNTIME_SERVICES *gRT = NULL;

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  gRT = SystemTable != NULL ? SystemTable->RuntimeServices : NULL;
  ASSERT_NOT_NULL(gRT);
  return EFI_SUCCESS;
}
