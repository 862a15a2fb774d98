// PERFORMANCE_MEASUREMENT_PROTOCOL: mark the start and the end of measured boot work without
// linking a performance library. Include this header from C or C++; the caller defines the GUID
// variable once (see ZELMO_PERFORMANCE_MEASUREMENT_PROTOCOL_GUID) or links a module that does.
#ifndef ZELMO_PROTOCOL_PERFORMANCE_MEASUREMENT_H_
#define ZELMO_PROTOCOL_PERFORMANCE_MEASUREMENT_H_

#include <Uefi.h>

#define ZELMO_PERFORMANCE_MEASUREMENT_PROTOCOL_GUID                                \
  {                                                                                \
    0xC0C8F5A9, 0x97E7, 0x4720, { 0x80, 0xA1, 0xE5, 0xFB, 0xCD, 0x23, 0xD7, 0x8B } \
  }

// The only version this interface has shipped with: major 1, minor 0.
#define PERFORMANCE_MEASUREMENT_PROTOCOL_VERSION 0x01000000U

typedef struct PERFORMANCE_MEASUREMENT_PROTOCOL PERFORMANCE_MEASUREMENT_PROTOCOL;

// EFIAPI. Returns PERFORMANCE_MEASUREMENT_PROTOCOL_VERSION for any This, NULL included.
typedef UINT32(EFIAPI *PERFORMANCE_MEASUREMENT_GET_VERSION)(PERFORMANCE_MEASUREMENT_PROTOCOL *This);

// EFIAPI. Handle, Token and Module may each be NULL; TimeStamp 0 lets the recorder take the time.
// The mark is forwarded unchanged or dropped; the caller never learns which.
typedef VOID(EFIAPI *PERFORMANCE_MEASUREMENT_MARK)(PERFORMANCE_MEASUREMENT_PROTOCOL *This, CONST VOID *Handle,
                                                   CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp);

struct PERFORMANCE_MEASUREMENT_PROTOCOL {
  PERFORMANCE_MEASUREMENT_GET_VERSION GetVersion;  // version of this interface
  PERFORMANCE_MEASUREMENT_MARK StartMeasurement;   // opens a measured region
  PERFORMANCE_MEASUREMENT_MARK EndMeasurement;     // closes the region opened with the same values
};
UEFI_STATIC_ASSERT(sizeof(PERFORMANCE_MEASUREMENT_PROTOCOL) == 24, "three pointers, nothing else");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(PERFORMANCE_MEASUREMENT_PROTOCOL, GetVersion) == 0, "GetVersion first");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(PERFORMANCE_MEASUREMENT_PROTOCOL, StartMeasurement) == 8, "StartMeasurement second");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(PERFORMANCE_MEASUREMENT_PROTOCOL, EndMeasurement) == 16, "EndMeasurement third");

UEFI_C_BEGIN
extern EFI_GUID gZelmoPerformanceMeasurementProtocolGuid;
UEFI_C_END

#endif  // ZELMO_PROTOCOL_PERFORMANCE_MEASUREMENT_H_
