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

// Text fields of a record: at most 31 characters and a NUL.
#define PERFORMANCE_STRING_SIZE 32

// What GetGauge hands out: one measured region. Handle is the caller's pointer kept as an integer;
// an EndTimeStamp of 0 means the region was never ended.
typedef struct {
  UINT64 Handle;
  CHAR8 Token[PERFORMANCE_STRING_SIZE];
  CHAR8 Module[PERFORMANCE_STRING_SIZE];
  UINT64 StartTimeStamp;
  UINT64 EndTimeStamp;
} GAUGE_DATA_ENTRY;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY, Handle) == 0, "Handle at 0");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY, Token) == 8, "Token at 8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY, Module) == 40, "Module at 40");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY, StartTimeStamp) == 72, "StartTimeStamp at 72");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY, EndTimeStamp) == 80, "EndTimeStamp at 80");
UEFI_STATIC_ASSERT(sizeof(GAUGE_DATA_ENTRY) == 88, "88 bytes");

// What GetGaugeEx hands out: the same fields in the same places, then the identifier. A pointer to
// one of these also serves as a pointer to a GAUGE_DATA_ENTRY.
typedef struct {
  UINT64 Handle;
  CHAR8 Token[PERFORMANCE_STRING_SIZE];
  CHAR8 Module[PERFORMANCE_STRING_SIZE];
  UINT64 StartTimeStamp;
  UINT64 EndTimeStamp;
  UINT32 Identifier;
} GAUGE_DATA_ENTRY_EX;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY_EX, Handle) == 0, "Handle at 0");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY_EX, Token) == 8, "Token at 8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY_EX, Module) == 40, "Module at 40");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY_EX, StartTimeStamp) == 72, "StartTimeStamp at 72");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY_EX, EndTimeStamp) == 80, "EndTimeStamp at 80");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(GAUGE_DATA_ENTRY_EX, Identifier) == 88, "Identifier at 88");
UEFI_STATIC_ASSERT(sizeof(GAUGE_DATA_ENTRY_EX) == 96, "96 bytes with the padding");

typedef EFI_STATUS(EFIAPI *PERFORMANCE_START_GAUGE)(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                    UINT64 TimeStamp);
typedef EFI_STATUS(EFIAPI *PERFORMANCE_END_GAUGE)(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                  UINT64 TimeStamp);
// Record LogEntryKey (from 0, in start order) as a GAUGE_DATA_ENTRY.
typedef EFI_STATUS(EFIAPI *PERFORMANCE_GET_GAUGE)(UINTN LogEntryKey, VOID **GaugeDataEntry);

typedef EFI_STATUS(EFIAPI *PERFORMANCE_EX_START_GAUGE)(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                       UINT64 TimeStamp, UINT32 Identifier);
typedef EFI_STATUS(EFIAPI *PERFORMANCE_EX_END_GAUGE)(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                     UINT64 TimeStamp, UINT32 Identifier);
// Record LogEntryKey (from 0, in start order) as a GAUGE_DATA_ENTRY_EX.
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
