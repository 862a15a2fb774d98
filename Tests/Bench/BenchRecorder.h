// A test-only performance recorder: installs the extended or the basic performance protocol,
// as firmware with performance infrastructure would, and keeps every mark it is handed. The basic
// one also hands its marks out as records through GetGauge, for the report to read.
#ifndef TESTS_BENCH_BENCH_RECORDER_H_
#define TESTS_BENCH_BENCH_RECORDER_H_

#include <Uefi.h>

enum class RECORDER_FLAVOR : UINT8 { Extended, Basic };
enum class MARK_KIND : UINT8 { Start, End };

// The values as they arrived. Token and Module keep the caller's pointers, to show they were
// passed through unchanged, and a copy of the text, because a mark may outlive its caller's
// image (an application is unloaded when it returns).
struct RECORDED_MARK {
  static constexpr UINTN kTextCapacity = 32;
  MARK_KIND Kind;
  BOOLEAN Extended;  // arrived through the extended protocol
  CONST VOID *Handle;
  CONST CHAR8 *Token;
  CONST CHAR8 *Module;
  UINT64 TimeStamp;
  UINT32 Identifier;  // 0 for a mark through the basic protocol, which has none
  CHAR8 TokenText[kTextCapacity];
  CHAR8 ModuleText[kTextCapacity];
};

// A time stamp of 0 is kept as given, so a scenario sees what the caller passed, or replaced by
// the time-stamp counter, as a firmware recorder takes 0 for "now".
enum class RECORDER_TIME : UINT8 { AsGiven, ZeroIsNow };

// Installs the protocol of that flavor on a new handle. Each flavor is installed once per boot.
EFI_STATUS RecorderInstall(RECORDER_FLAVOR Flavor, RECORDER_TIME Time = RECORDER_TIME::AsGiven);

// Marks in arrival order, through either protocol. Marks beyond the capacity are counted in
// RecorderMarksReceived but not kept.
UINTN RecorderMarkCount(VOID);
UINTN RecorderMarksReceived(VOID);
CONST RECORDED_MARK &RecorderMark(UINTN Index);

#endif  // TESTS_BENCH_BENCH_RECORDER_H_
