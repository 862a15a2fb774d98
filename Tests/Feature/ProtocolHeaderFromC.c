/* The public protocol header must serve drivers written in C. */
#include <Protocol/ZelmoPerformanceMeasurement.h>

static UINT32 EFIAPI VersionFromC(PERFORMANCE_MEASUREMENT_PROTOCOL *This) {
  (void)This;
  return PERFORMANCE_MEASUREMENT_PROTOCOL_VERSION;
}

static const EFI_GUID CopyOfGuid = ZELMO_PERFORMANCE_MEASUREMENT_PROTOCOL_GUID;

/* Calls the located interface as a C driver would and checks the GUID it was found by. */
UINT32 CallGetVersionFromC(PERFORMANCE_MEASUREMENT_PROTOCOL *Protocol) {
  PERFORMANCE_MEASUREMENT_PROTOCOL Local = {VersionFromC, NULL, NULL};
  if (Local.GetVersion(&Local) != Protocol->GetVersion(NULL)) {
    return 0;
  }
  if (gZelmoPerformanceMeasurementProtocolGuid.Data1 != CopyOfGuid.Data1) {
    return 0;
  }
  return Protocol->GetVersion(Protocol);
}
