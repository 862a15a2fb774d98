// Forwards measurement marks to the firmware's performance protocol when there is one.
#ifndef PLATFORM_LIBRARY_PERFORMANCE_LIB_H_
#define PLATFORM_LIBRARY_PERFORMANCE_LIB_H_

#include <Uefi.h>

UEFI_C_BEGIN

// Run before any mark, with the other library constructors: until then there is nowhere to mark.
RETURN_STATUS EFIAPI DxePerformanceLibConstructor(VOID);

// TRUE when bit 0x01 of PcdPerformanceLibraryPropertyMask is set.
BOOLEAN EFIAPI PerformanceMeasurementEnabled(VOID);

// The recorder's status, or RETURN_NOT_FOUND while the firmware has no performance protocol
// (the mark is dropped then).
RETURN_STATUS EFIAPI StartPerformanceMeasurement(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                 UINT64 TimeStamp);
RETURN_STATUS EFIAPI EndPerformanceMeasurement(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                               UINT64 TimeStamp);

// The same marks for a protocol member that passes its own five arguments on unchanged; Caller,
// the member's interface pointer, is ignored. The status is dropped, as such a member drops it.
// With the arguments already in place, a mark reaches a cached extended recorder by a jump.
VOID EFIAPI StartPerformanceMeasurementForProtocol(CONST VOID *Caller, CONST VOID *Handle, CONST CHAR8 *Token,
                                                   CONST CHAR8 *Module, UINT64 TimeStamp);
VOID EFIAPI EndPerformanceMeasurementForProtocol(CONST VOID *Caller, CONST VOID *Handle, CONST CHAR8 *Token,
                                                 CONST CHAR8 *Module, UINT64 TimeStamp);

UEFI_C_END

#endif  // PLATFORM_LIBRARY_PERFORMANCE_LIB_H_
