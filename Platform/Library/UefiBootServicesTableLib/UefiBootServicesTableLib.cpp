#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_HANDLE gImageHandle = NULL;
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;

EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT_NOT_NULL(gImageHandle);

  gST = SystemTable;
  ASSERT_NOT_NULL(gST);

  // Never read through a null system table, whatever the assertion facility did.
  gBS = SystemTable != NULL ? SystemTable->BootServices : NULL;
  ASSERT_NOT_NULL(gBS);

  return EFI_SUCCESS;
}
