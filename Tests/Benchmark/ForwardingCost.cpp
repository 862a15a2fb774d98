// Instructions per forwarded mark, counted by callgrind (run-benchmarks.sh): a mark through the
// driver's protocol member against the same mark as a direct call into the performance library,
// with one counting recorder behind both. Each path runs in a function of its own so that
// callgrind's inclusive cost of that function is the cost of its marks.
#include <Library/PerformanceLib.h>
#include <Protocol/Performance.h>

#include <cstdio>

#include "DriverBoot.h"
#include "Simulator/Firmware.h"
#include "Simulator/LegacyBoards.h"

namespace {

constexpr unsigned kRounds = 10000;  // each round is one start and one end mark

UINT64 mMarks;
UINT8 mCaller;  // the caller's handle

EFI_STATUS EFIAPI CountMark(CONST VOID *, CONST CHAR8 *, CONST CHAR8 *, UINT64, UINT32) {
  mMarks++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NoGauge(UINTN, VOID **) { return EFI_NOT_FOUND; }

PERFORMANCE_EX_PROTOCOL mCountingRecorder = {CountMark, CountMark, NoGauge};

}  // namespace

extern "C" __attribute__((noinline)) void MarksThroughProtocol(PERFORMANCE_MEASUREMENT_PROTOCOL *Protocol) {
  for (unsigned Round = 0; Round < kRounds; Round++) {
    Protocol->StartMeasurement(Protocol, &mCaller, "Token", "Module", Round);
    Protocol->EndMeasurement(Protocol, &mCaller, "Token", "Module", Round);
  }
}

extern "C" __attribute__((noinline)) void MarksThroughLibrary() {
  for (unsigned Round = 0; Round < kRounds; Round++) {
    StartPerformanceMeasurement(&mCaller, "Token", "Module", Round);
    EndPerformanceMeasurement(&mCaller, "Token", "Module", Round);
  }
}

int main() {
  Sim::Q35Board Board;
  Sim::Firmware Host;
  EFI_HANDLE RecorderHandle = nullptr;
  Host.Install(&RecorderHandle, gPerformanceExProtocolGuid, &mCountingRecorder);
  ForgetPreviousBoot();
  if (EFI_ERROR(LoadDriver(Host))) {
    std::fprintf(stderr, "the driver did not load\n");
    return 1;
  }
  PERFORMANCE_MEASUREMENT_PROTOCOL *Protocol = LocatedProtocol(Host);
  if (Protocol == nullptr) {
    std::fprintf(stderr, "no protocol\n");
    return 1;
  }
  // The library looks for the recorder once, at the first mark; neither path pays for that.
  StartPerformanceMeasurement(&mCaller, "Token", "Module", 0);
  mMarks = 0;

  MarksThroughProtocol(Protocol);
  MarksThroughLibrary();
  if (mMarks != 4ULL * kRounds) {
    std::fprintf(stderr, "the recorder saw %llu marks, not %u\n", static_cast<unsigned long long>(mMarks), 4 * kRounds);
    return 1;
  }
  std::printf("marks-per-path %u\n", 2 * kRounds);
  return 0;
}
