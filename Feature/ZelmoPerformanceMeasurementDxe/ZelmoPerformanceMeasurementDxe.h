#ifndef ZELMO_PERFORMANCE_MEASUREMENT_DXE_H_
#define ZELMO_PERFORMANCE_MEASUREMENT_DXE_H_

#include <Uefi.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>

// "ZPMP" read as a little-endian 32-bit value.
#define PERFORMANCE_MEASUREMENT_PRIVATE_SIGNATURE 0x504D505AULL

// The driver's one instance. The published interface is the Protocol field; no member finds the
// record from This, so Signature and Version are there for whoever inspects memory.
struct PERFORMANCE_MEASUREMENT_PRIVATE {
  UINT64 Signature;
  UINT32 Version;
  EFI_HANDLE ProtocolHandle;
  PERFORMANCE_MEASUREMENT_PROTOCOL Protocol;
};
static_assert(__builtin_offsetof(PERFORMANCE_MEASUREMENT_PRIVATE, Version) == 8, "Version after Signature");
static_assert(__builtin_offsetof(PERFORMANCE_MEASUREMENT_PRIVATE, ProtocolHandle) == 16, "ProtocolHandle at 16");
static_assert(__builtin_offsetof(PERFORMANCE_MEASUREMENT_PRIVATE, Protocol) == 24, "Protocol at 24");
static_assert(sizeof(PERFORMANCE_MEASUREMENT_PRIVATE) == 48, "no hidden members");

UEFI_C_BEGIN

// The module's entry, run once after every library constructor.
EFI_STATUS EFIAPI PerformanceMeasurementEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

UINT32 EFIAPI PerformanceMeasurementGetVersion(PERFORMANCE_MEASUREMENT_PROTOCOL *This);
VOID EFIAPI PerformanceMeasurementStart(PERFORMANCE_MEASUREMENT_PROTOCOL *This, CONST VOID *Handle, CONST CHAR8 *Token,
                                        CONST CHAR8 *Module, UINT64 TimeStamp);
VOID EFIAPI PerformanceMeasurementEnd(PERFORMANCE_MEASUREMENT_PROTOCOL *This, CONST VOID *Handle, CONST CHAR8 *Token,
                                      CONST CHAR8 *Module, UINT64 TimeStamp);

UEFI_C_END

#endif  // ZELMO_PERFORMANCE_MEASUREMENT_DXE_H_
