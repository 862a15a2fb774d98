// Instructions per mark into the recorder driver's log, counted by callgrind (run-benchmarks.sh):
// the recorder loaded on the simulated firmware, its extended protocol called as a caller calls
// it, in the fills of the log that the firmware bench counts too. Each case is a function of its
// own, called kCalls times, so that callgrind's inclusive cost of it over kCalls is one case; the
// filling of the log between calls is outside it.
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

#include <cstdio>

#include "DriverBoot.h"
#include "Feature/ZelmoPerformanceRecorderDxe/BootRecords.h"
#include "Feature/ZelmoPerformanceRecorderDxe/RecorderLog.h"
#include "Simulator/Firmware.h"
#include "Simulator/LegacyBoards.h"

namespace {

constexpr unsigned kCalls = 200;
// What a boot of the firmware image leaves in the log by the shell (bench.boot-records-firmware).
constexpr UINTN kBootLogRecords = 330;
constexpr UINTN kFarRecords = 1500;

PERFORMANCE_EX_PROTOCOL *mRecorder;
UINT8 mCaller;  // the caller's handle
constexpr CHAR8 kToken[] = "CountToken";
constexpr CHAR8 kModule[] = "CountModule";
unsigned mFailures;

void Expect(bool Holds, const char *What) {
  if (!Holds) {
    std::fprintf(stderr, "%s\n", What);
    mFailures++;
  }
}

// Closed pairs, and a lone start where a pair would overshoot, until the log holds Records.
void FillTo(UINTN Records) {
  while (RecorderLogCount() < Records) {
    if (EFI_ERROR(mRecorder->StartGaugeEx(&mCaller, "FillToken", kModule, 0, 0))) {
      return;
    }
    if (RecorderLogCount() < Records) {
      mRecorder->EndGaugeEx(&mCaller, "FillToken", kModule, 0, 0);
    }
  }
}

}  // namespace

extern "C" __attribute__((noinline)) void PairAtAnEmptyLog() {
  Expect(mRecorder->StartGaugeEx(&mCaller, kToken, kModule, 0, 0) == EFI_SUCCESS &&
             mRecorder->EndGaugeEx(&mCaller, kToken, kModule, 0, 0) == EFI_SUCCESS,
         "a pair at an empty log failed");
}

extern "C" __attribute__((noinline)) void PairAfterABootsRecords() {
  Expect(mRecorder->StartGaugeEx(&mCaller, kToken, kModule, 0, 0) == EFI_SUCCESS &&
             mRecorder->EndGaugeEx(&mCaller, kToken, kModule, 0, 0) == EFI_SUCCESS,
         "a pair after a boot's records failed");
}

extern "C" __attribute__((noinline)) void EndOfAStartFarBack() {
  Expect(mRecorder->EndGaugeEx(&mCaller, "FarToken", kModule, 0, 0) == EFI_SUCCESS, "the far end found no start");
}

extern "C" __attribute__((noinline)) void EndMatchingNothingInAFullLog() {
  Expect(mRecorder->EndGaugeEx(&mCaller, "NeverStarted", kModule, 0, 0) == EFI_NOT_FOUND, "an unknown end matched");
}

int main() {
  Sim::Q35Board Board;
  Sim::Firmware Host;
  ForgetPreviousBoot();
  RecorderLogForget();
  BootRecordsForget();
  if (EFI_ERROR(LoadDriver(Host))) {
    std::fprintf(stderr, "the recorder did not load\n");
    return 1;
  }
  const EFI_GUID ExGuid = PERFORMANCE_EX_PROTOCOL_GUID;
  mRecorder = static_cast<PERFORMANCE_EX_PROTOCOL *>(Host.InterfaceOn(Host.HandlesWith(ExGuid).at(0), ExGuid));

  for (unsigned Call = 0; Call < kCalls; Call++) {
    RecorderLogForget();
    PairAtAnEmptyLog();
  }
  for (unsigned Call = 0; Call < kCalls; Call++) {
    RecorderLogForget();
    FillTo(kBootLogRecords);
    PairAfterABootsRecords();
  }
  for (unsigned Call = 0; Call < kCalls; Call++) {
    RecorderLogForget();
    Expect(mRecorder->StartGaugeEx(&mCaller, "FarToken", kModule, 0, 0) == EFI_SUCCESS, "the far start failed");
    FillTo(1 + kFarRecords);
    Expect(RecorderLogCount() == 1 + kFarRecords, "the log did not fill to the far end");
    EndOfAStartFarBack();
  }
  RecorderLogForget();
  FillTo(RecorderLogCapacity());
  Expect(RecorderLogCount() == RecorderLogCapacity() - kRecorderLogBootOptionRecords, "the log did not fill");
  for (unsigned Call = 0; Call < kCalls; Call++) {
    EndMatchingNothingInAFullLog();
  }
  if (mFailures != 0) {
    return 1;
  }
  std::printf("calls-per-case %u\n", kCalls);
  return 0;
}
