#include "BenchRecorder.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Performance.h>

static constexpr UINTN kMarkCapacity = 16;

static RECORDED_MARK mMarks[kMarkCapacity];
static UINTN mMarksReceived;
static EFI_HANDLE mExtendedHandle;
static EFI_HANDLE mBasicHandle;

static VOID CopyText(CONST CHAR8 *Text, CHAR8 *Copy) {
  UINTN Index = 0;
  for (; Text != NULL && Text[Index] != '\0' && Index + 1 < RECORDED_MARK::kTextCapacity; Index++) {
    Copy[Index] = Text[Index];
  }
  Copy[Index] = '\0';
}

static EFI_STATUS Keep(MARK_KIND Kind, BOOLEAN Extended, CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                       UINT64 TimeStamp, UINT32 Identifier) {
  CONST UINTN Index = mMarksReceived++;
  if (Index >= kMarkCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  RECORDED_MARK &Mark = mMarks[Index];
  Mark.Kind = Kind;
  Mark.Extended = Extended;
  Mark.Handle = Handle;
  Mark.Token = Token;
  Mark.Module = Module;
  Mark.TimeStamp = TimeStamp;
  Mark.Identifier = Identifier;
  CopyText(Token, Mark.TokenText);
  CopyText(Module, Mark.ModuleText);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI StartGaugeEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                      UINT32 Identifier) {
  return Keep(MARK_KIND::Start, TRUE, Handle, Token, Module, TimeStamp, Identifier);
}

static EFI_STATUS EFIAPI EndGaugeEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                    UINT32 Identifier) {
  return Keep(MARK_KIND::End, TRUE, Handle, Token, Module, TimeStamp, Identifier);
}

static EFI_STATUS EFIAPI StartGauge(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp) {
  return Keep(MARK_KIND::Start, FALSE, Handle, Token, Module, TimeStamp, 0);
}

static EFI_STATUS EFIAPI EndGauge(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp) {
  return Keep(MARK_KIND::End, FALSE, Handle, Token, Module, TimeStamp, 0);
}

// The bench reads the marks directly; nothing in the system asks a recorder for its log, so
// reading it back through the protocol is not offered.
static EFI_STATUS EFIAPI GetGauge(UINTN, VOID **) { return EFI_UNSUPPORTED; }

static PERFORMANCE_EX_PROTOCOL mPerformanceEx = {StartGaugeEx, EndGaugeEx, GetGauge};
static PERFORMANCE_PROTOCOL mPerformance = {StartGauge, EndGauge, GetGauge};

EFI_STATUS RecorderInstall(RECORDER_FLAVOR Flavor) {
  if (Flavor == RECORDER_FLAVOR::Extended) {
    return gBS->InstallMultipleProtocolInterfaces(&mExtendedHandle, &gPerformanceExProtocolGuid, &mPerformanceEx, NULL);
  }
  return gBS->InstallMultipleProtocolInterfaces(&mBasicHandle, &gPerformanceProtocolGuid, &mPerformance, NULL);
}

UINTN RecorderMarkCount(VOID) { return mMarksReceived < kMarkCapacity ? mMarksReceived : kMarkCapacity; }

UINTN RecorderMarksReceived(VOID) { return mMarksReceived; }

CONST RECORDED_MARK &RecorderMark(UINTN Index) { return mMarks[Index < kMarkCapacity ? Index : 0]; }
