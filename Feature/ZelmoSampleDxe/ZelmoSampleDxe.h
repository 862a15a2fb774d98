#ifndef ZELMO_SAMPLE_DXE_H_
#define ZELMO_SAMPLE_DXE_H_

#include <Uefi.h>

UEFI_C_BEGIN

// The module's entry: marks one outer region around three stages of known length, each made with
// Stall, through PERFORMANCE_MEASUREMENT_PROTOCOL; then, outside the regions, spins 50 ms on the
// time-stamp counter in SampleDxeSpin (its rate from the shortest of three 2 ms Stalls). EFI_NOT_FOUND without the
// protocol and EFI_INCOMPATIBLE_VERSION with another major version, both before any work; the firmware then unloads the
// image. EFI_SUCCESS otherwise, and the image stays, installing nothing.
EFI_STATUS EFIAPI SampleDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
VOID SampleDxeSpin(UINT64 Ticks);

UEFI_C_END

#endif  // ZELMO_SAMPLE_DXE_H_
