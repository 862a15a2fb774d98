// Exact instruction counts of code running in the firmware. Under QEMU's -icount shift=0 the
// time-stamp counter advances by one per guest instruction, so the ticks between two reads are
// the instructions between them. Without that option the counts are still reported but are
// ticks, not instructions.
#ifndef TESTS_BENCH_BENCH_COUNT_H_
#define TESTS_BENCH_BENCH_COUNT_H_

#include <Uefi.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

// The serialised time-stamp counter: lfence keeps the instructions before it from retiring after
// the read.
inline UINT64 ReadInstructionCounter(VOID) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("lfence\n\trdtsc" : "=a"(Low), "=d"(High) : : "memory");
  return (static_cast<UINT64>(High) << 32) | Low;
}

// What no count could be taken for.
inline constexpr UINT64 kNotCounted = ~0ULL;

// Instructions that Measured(Context) runs, beyond what calling a function that returns at once
// costs in the same place: the smallest of Rounds runs, since a timer interrupt that lands in
// one run only adds to it.
UINT64 CountInstructions(VOID (*Measured)(VOID *Context), VOID *Context, UINTN Rounds);

// StartImage of Image, counted once, after the UART has sent everything it holds (a driver that
// waits for the transmitter would otherwise count the firmware console's last line). Status
// receives StartImage's result. Service is the StartImage called: the table's when NULL.
UINT64 CountStartImage(EFI_HANDLE Image, EFI_STATUS *Status, EFI_IMAGE_START Service = NULL);

// Service(Controller, NULL, NULL, FALSE), a ConnectController, the smallest of Rounds runs.
// Status receives the last run's result.
UINT64 CountConnectController(EFI_CONNECT_CONTROLLER Service, EFI_HANDLE Controller, UINTN Rounds, EFI_STATUS *Status);

// Reports "ZELMO-BENCH: count <Name> <Instructions>" (read by run-benchmarks.sh) and checks that
// the count could be taken. Returns Instructions.
UINT64 BenchReportCount(CONST CHAR8 *Name, UINT64 Instructions);
// Reports Through - Direct under Name.
VOID BenchReportDifference(CONST CHAR8 *Name, UINT64 Through, UINT64 Direct);

// How often each mark is counted: the smallest of that many runs is its figure.
inline constexpr UINTN kCountedMarkRounds = 16;

// The first marks of the exact-count scenario, through the driver's protocol (Measurement, loaded
// while the firmware has no performance protocol): a start and an end while none exists, each
// looking for both in vain; and what a firmware installation of one interface costs.
VOID CountMarksWithoutRecorder(PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement);

// The marks into Recorder, the extended performance protocol the driver finds next: a start with
// its end through the protocol against the same pair by direct calls, kCountedMarkRounds times
// each after one pair that finds the recorder. Then the same for a start and an end alone, with
// Recorder's two members replaced by a minimal recorder for as long as they are counted, so that
// the figures show the path rather than the recorder.
VOID CountMarksInto(PERFORMANCE_MEASUREMENT_PROTOCOL *Measurement, PERFORMANCE_EX_PROTOCOL *Recorder);

// The recorder's marks as its log fills, by direct calls into Recorder: a start with its end once
// the log holds BootRecords records (what a boot of the firmware image leaves); an end whose start
// lies 1500 closed records back; and an end that matches nothing, in a full log. Leaves the log full.
VOID CountMarksAsTheLogFills(PERFORMANCE_EX_PROTOCOL *Recorder, ZELMO_PERFORMANCE_RECORDER_PROTOCOL *Statistics,
                             UINT64 BootRecords);

#endif  // TESTS_BENCH_BENCH_COUNT_H_
