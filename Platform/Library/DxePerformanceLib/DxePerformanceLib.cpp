#include <Library/PcdLib.h>
#include <Library/PerformanceLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Performance.h>

#include "DxePerformanceLibInternal.h"

// The first recorder found serves every later mark. Nothing caches a miss: the firmware may
// install its recorder after our first mark, and the marks after that must reach it.
static PERFORMANCE_EX_PROTOCOL *mPerformanceEx;
static PERFORMANCE_PROTOCOL *mPerformance;

// Marks go to the extended recorder under this identifier.
static constexpr UINT32 kPerformanceIdentifier = 0;

static BOOLEAN FindRecorder(VOID) {
  if (mPerformanceEx != NULL || mPerformance != NULL) {
    return TRUE;
  }
  VOID *Interface = NULL;
  // A database that answers success with no interface has nothing we could call.
  if (!EFI_ERROR(gBS->LocateProtocol(&gPerformanceExProtocolGuid, NULL, &Interface)) && Interface != NULL) {
    mPerformanceEx = static_cast<PERFORMANCE_EX_PROTOCOL *>(Interface);
    return TRUE;
  }
  Interface = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gPerformanceProtocolGuid, NULL, &Interface)) && Interface != NULL) {
    mPerformance = static_cast<PERFORMANCE_PROTOCOL *>(Interface);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN EFIAPI PerformanceMeasurementEnabled(VOID) { return (PcdGet(PcdPerformanceLibraryPropertyMask) & 0x01) != 0; }

RETURN_STATUS EFIAPI StartPerformanceMeasurement(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                 UINT64 TimeStamp) {
  if (!FindRecorder()) {
    return RETURN_NOT_FOUND;
  }
  if (mPerformanceEx != NULL) {
    return mPerformanceEx->StartGaugeEx(Handle, Token, Module, TimeStamp, kPerformanceIdentifier);
  }
  return mPerformance->StartGauge(Handle, Token, Module, TimeStamp);
}

RETURN_STATUS EFIAPI EndPerformanceMeasurement(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                               UINT64 TimeStamp) {
  if (!FindRecorder()) {
    return RETURN_NOT_FOUND;
  }
  if (mPerformanceEx != NULL) {
    return mPerformanceEx->EndGaugeEx(Handle, Token, Module, TimeStamp, kPerformanceIdentifier);
  }
  return mPerformance->EndGauge(Handle, Token, Module, TimeStamp);
}

VOID PerformanceLibForgetRecorder(VOID) {
  mPerformanceEx = NULL;
  mPerformance = NULL;
}
