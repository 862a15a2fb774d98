// The firmware's performance protocols, as firmware that ships them lays them out.
// The performance library looks for the extended one first and the basic one second.
#ifndef PLATFORM_PROTOCOL_PERFORMANCE_H_
#define PLATFORM_PROTOCOL_PERFORMANCE_H_

#include <Uefi.h>

#define PERFORMANCE_PROTOCOL_GUID                                                  \
  {                                                                                \
    0x76B6BDFA, 0x2ACD, 0x4462, { 0x9E, 0x3F, 0xCB, 0x58, 0xC9, 0x69, 0xD9, 0x37 } \
  }
#define PERFORMANCE_EX_PROTOCOL_GUID                                               \
  {                                                                                \
    0x1EA81BEC, 0xF01A, 0x4D98, { 0xA2, 0x01, 0x4A, 0x61, 0xCE, 0x2F, 0xC0, 0x22 } \
  }

typedef EFI_STATUS(EFIAPI *PERFORMANCE_START_GAUGE)(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                    UINT64 TimeStamp);
typedef EFI_STATUS(EFIAPI *PERFORMANCE_END_GAUGE)(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                  UINT64 TimeStamp);
typedef EFI_STATUS(EFIAPI *PERFORMANCE_GET_GAUGE)(UINTN LogEntryKey, VOID **GaugeDataEntry);

typedef EFI_STATUS(EFIAPI *PERFORMANCE_EX_START_GAUGE)(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                       UINT64 TimeStamp, UINT32 Identifier);
typedef EFI_STATUS(EFIAPI *PERFORMANCE_EX_END_GAUGE)(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                     UINT64 TimeStamp, UINT32 Identifier);
typedef EFI_STATUS(EFIAPI *PERFORMANCE_EX_GET_GAUGE)(UINTN LogEntryKey, VOID **GaugeDataEntryEx);

typedef struct {
  PERFORMANCE_START_GAUGE StartGauge;
  PERFORMANCE_END_GAUGE EndGauge;
  PERFORMANCE_GET_GAUGE GetGauge;
} PERFORMANCE_PROTOCOL;
UEFI_STATIC_ASSERT(sizeof(PERFORMANCE_PROTOCOL) == 24, "three members");

typedef struct {
  PERFORMANCE_EX_START_GAUGE StartGaugeEx;
  PERFORMANCE_EX_END_GAUGE EndGaugeEx;
  PERFORMANCE_EX_GET_GAUGE GetGaugeEx;
} PERFORMANCE_EX_PROTOCOL;
UEFI_STATIC_ASSERT(sizeof(PERFORMANCE_EX_PROTOCOL) == 24, "three members");

UEFI_C_BEGIN
extern EFI_GUID gPerformanceProtocolGuid;
extern EFI_GUID gPerformanceExProtocolGuid;
UEFI_C_END

#endif  // PLATFORM_PROTOCOL_PERFORMANCE_H_
