// Publishes PERFORMANCE_MEASUREMENT_PROTOCOL and forwards every mark to the performance library.
#include "ZelmoPerformanceMeasurementDxe.h"

#include <Library/DebugLib.h>
#include <Library/PerformanceLib.h>
#include <Library/UefiBootServicesTableLib.h>

static PERFORMANCE_MEASUREMENT_PRIVATE mPerformanceMeasurementPrivate;

UINT32 EFIAPI PerformanceMeasurementGetVersion(PERFORMANCE_MEASUREMENT_PROTOCOL *) {
  return PERFORMANCE_MEASUREMENT_PROTOCOL_VERSION;
}

// The library's status is dropped: a caller could do nothing with it, and a missing recorder is
// a normal state of the firmware, not the caller's fault.
// The arguments go on in the places they arrived in, so the mark costs the enable test (a
// constant in the image) and a jump into the library.
VOID EFIAPI PerformanceMeasurementStart(PERFORMANCE_MEASUREMENT_PROTOCOL *This, CONST VOID *Handle, CONST CHAR8 *Token,
                                        CONST CHAR8 *Module, UINT64 TimeStamp) {
  if (PerformanceMeasurementEnabled()) {
    StartPerformanceMeasurementForProtocol(This, Handle, Token, Module, TimeStamp);
  }
}

VOID EFIAPI PerformanceMeasurementEnd(PERFORMANCE_MEASUREMENT_PROTOCOL *This, CONST VOID *Handle, CONST CHAR8 *Token,
                                      CONST CHAR8 *Module, UINT64 TimeStamp) {
  if (PerformanceMeasurementEnabled()) {
    EndPerformanceMeasurementForProtocol(This, Handle, Token, Module, TimeStamp);
  }
}

EFI_STATUS EFIAPI PerformanceMeasurementEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Reported, not refused: a second copy is a platform build mistake worth a stop in the debugger,
  // but the callers of this copy still deserve an interface.
  ASSERT_PROTOCOL_ALREADY_INSTALLED(NULL, &gZelmoPerformanceMeasurementProtocolGuid);

  mPerformanceMeasurementPrivate.Signature = PERFORMANCE_MEASUREMENT_PRIVATE_SIGNATURE;
  mPerformanceMeasurementPrivate.Version = PERFORMANCE_MEASUREMENT_PROTOCOL_VERSION;
  mPerformanceMeasurementPrivate.ProtocolHandle = NULL;
  mPerformanceMeasurementPrivate.Protocol.GetVersion = PerformanceMeasurementGetVersion;
  mPerformanceMeasurementPrivate.Protocol.StartMeasurement = PerformanceMeasurementStart;
  mPerformanceMeasurementPrivate.Protocol.EndMeasurement = PerformanceMeasurementEnd;

  // A NULL handle asks the firmware for a new one.
  return gBS->InstallMultipleProtocolInterfaces(&mPerformanceMeasurementPrivate.ProtocolHandle,
                                                &gZelmoPerformanceMeasurementProtocolGuid,
                                                &mPerformanceMeasurementPrivate.Protocol, NULL);
}
