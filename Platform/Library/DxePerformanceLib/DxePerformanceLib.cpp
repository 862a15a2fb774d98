#include <Library/PcdLib.h>
#include <Library/PerformanceLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Performance.h>

#include "DxePerformanceLibInternal.h"

// Marks go to the extended recorder under this identifier.
static constexpr UINT32 kPerformanceIdentifier = 0;

// Which member of a recorder a mark calls.
static constexpr UINT32 kMarkStart = 0;
static constexpr UINT32 kMarkEnd = 1;

// Clang guarantees the jump. Another compiler (the host suites' GCC build) makes an ordinary
// call, which passes the same values and only costs a frame. The forwarders stay out of line:
// inlined into a caller that does not itself jump, the guaranteed tail call would become an
// ordinary call. Clang's function-type sanitizer would see the recorder called through a type
// other than its own, which is the point of the forwarders (see below).
#if defined(__clang__)
#define MARK_JUMP [[clang::musttail]]
#define MARK_FORWARDER [[clang::no_sanitize("function"), gnu::noinline]]
#else
#define MARK_JUMP
#define MARK_FORWARDER [[gnu::noinline]]
#endif

static EFI_STATUS EFIAPI LookThenStart(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                       UINT32 Identifier);
static EFI_STATUS EFIAPI LookThenEnd(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                     UINT32 Identifier);

// Stands in for the extended recorder until one is found: its members look for a recorder and
// mark into it, so that every mark calls mPerformanceEx's member without testing for one. Never
// published; nothing reads its records. Filled in by the constructor, not by an initialiser: an
// address in initialised data is what would give the image a base relocation to apply.
static PERFORMANCE_EX_PROTOCOL mLookingForRecorder;

// The first recorder found serves every later mark. Nothing caches a miss: the firmware may
// install its recorder after our first mark, and the marks after that must reach it.
static PERFORMANCE_EX_PROTOCOL *mPerformanceEx;
static PERFORMANCE_PROTOCOL *mPerformance;

// The interface of Protocol, or NULL: a database that answers success with no interface has
// nothing we could call.
static VOID *Located(EFI_GUID *Protocol) {
  VOID *Interface = NULL;
  return EFI_ERROR(gBS->LocateProtocol(Protocol, NULL, &Interface)) ? NULL : Interface;
}

static BOOLEAN FindRecorder(VOID) {
  if (VOID *Extended = Located(&gPerformanceExProtocolGuid)) {
    mPerformanceEx = static_cast<PERFORMANCE_EX_PROTOCOL *>(Extended);
    return TRUE;
  }
  mPerformance = static_cast<PERFORMANCE_PROTOCOL *>(Located(&gPerformanceProtocolGuid));
  return mPerformance != NULL;
}

// Every mark that finds no extended recorder cached: a basic recorder, or a new look for either.
// It has the stand-in's members' shape, Kind in the identifier's place, so that each member is
// one jump here.
[[gnu::noinline, gnu::cold]] static EFI_STATUS EFIAPI MarkWithoutCachedExtended(CONST VOID *Handle, CONST CHAR8 *Token,
                                                                                CONST CHAR8 *Module, UINT64 TimeStamp,
                                                                                UINT32 Kind) {
  if (mPerformance == NULL && !FindRecorder()) {
    return RETURN_NOT_FOUND;
  }
  if (mPerformanceEx != &mLookingForRecorder) {
    CONST PERFORMANCE_EX_START_GAUGE Mark =
        Kind == kMarkStart ? mPerformanceEx->StartGaugeEx : mPerformanceEx->EndGaugeEx;
    return Mark(Handle, Token, Module, TimeStamp, kPerformanceIdentifier);
  }
  CONST PERFORMANCE_START_GAUGE Mark = Kind == kMarkStart ? mPerformance->StartGauge : mPerformance->EndGauge;
  return Mark(Handle, Token, Module, TimeStamp);
}

// Every caller of the stand-in passes the library's identifier, which the found recorder gets.
MARK_FORWARDER static EFI_STATUS EFIAPI LookThenStart(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                      UINT64 TimeStamp, UINT32) {
  MARK_JUMP return MarkWithoutCachedExtended(Handle, Token, Module, TimeStamp, kMarkStart);
}

MARK_FORWARDER static EFI_STATUS EFIAPI LookThenEnd(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                    UINT64 TimeStamp, UINT32) {
  MARK_JUMP return MarkWithoutCachedExtended(Handle, Token, Module, TimeStamp, kMarkEnd);
}

BOOLEAN EFIAPI PerformanceMeasurementEnabled(VOID) { return (PcdGet(PcdPerformanceLibraryPropertyMask) & 0x01) != 0; }

RETURN_STATUS EFIAPI StartPerformanceMeasurement(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                                 UINT64 TimeStamp) {
  return mPerformanceEx->StartGaugeEx(Handle, Token, Module, TimeStamp, kPerformanceIdentifier);
}

RETURN_STATUS EFIAPI EndPerformanceMeasurement(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                                               UINT64 TimeStamp) {
  return mPerformanceEx->EndGaugeEx(Handle, Token, Module, TimeStamp, kPerformanceIdentifier);
}

// A protocol member's five arguments arrive where the extended recorder wants its own five, one
// slot further on: the caller's interface pointer first, then the handle, token and module in
// registers and the time stamp on the stack. Calling the recorder through a function of the
// member's shape lets the compiler reuse the member's frame and jump (a guaranteed tail call);
// the time stamp's slot then carries the identifier. Every argument is a 64-bit integer or
// pointer in the EFIAPI convention, so the recorder receives exactly what a direct call passes,
// and its status, which a protocol member drops anyway, is left in a register nobody reads.
using MARK_FORWARD = VOID(EFIAPI *)(CONST VOID *, CONST VOID *, CONST CHAR8 *, CONST CHAR8 *, UINT64);

// Through the address as a number, which compilers take as a deliberate change of type.
template <typename RECORDER_MEMBER>
static MARK_FORWARD AsForward(RECORDER_MEMBER Member) {
  return reinterpret_cast<MARK_FORWARD>(reinterpret_cast<UINTN>(Member));
}

static CONST CHAR8 *InPointerSlot(UINT64 TimeStamp) { return reinterpret_cast<CONST CHAR8 *>(TimeStamp); }

MARK_FORWARDER VOID EFIAPI StartPerformanceMeasurementForProtocol(CONST VOID *, CONST VOID *Handle, CONST CHAR8 *Token,
                                                                  CONST CHAR8 *Module, UINT64 TimeStamp) {
  MARK_JUMP return AsForward(mPerformanceEx->StartGaugeEx)(Handle, Token, Module, InPointerSlot(TimeStamp),
                                                           kPerformanceIdentifier);
}

MARK_FORWARDER VOID EFIAPI EndPerformanceMeasurementForProtocol(CONST VOID *, CONST VOID *Handle, CONST CHAR8 *Token,
                                                                CONST CHAR8 *Module, UINT64 TimeStamp) {
  MARK_JUMP return AsForward(mPerformanceEx->EndGaugeEx)(Handle, Token, Module, InPointerSlot(TimeStamp),
                                                         kPerformanceIdentifier);
}

RETURN_STATUS EFIAPI DxePerformanceLibConstructor(VOID) {
  mLookingForRecorder.StartGaugeEx = LookThenStart;
  mLookingForRecorder.EndGaugeEx = LookThenEnd;
  mLookingForRecorder.GetGaugeEx = NULL;
  mPerformanceEx = &mLookingForRecorder;
  mPerformance = NULL;
  return RETURN_SUCCESS;
}

VOID PerformanceLibForgetRecorder(VOID) { DxePerformanceLibConstructor(); }
