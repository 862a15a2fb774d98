// A boot service driver that does nothing: the bench starts it to learn what StartImage costs
// before any code of the image runs.
#include <Uefi.h>

EFI_STATUS EFIAPI EmptyImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  return EFI_SUCCESS;
}
