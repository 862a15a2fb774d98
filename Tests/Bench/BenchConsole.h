// The bench's report on the firmware console, one line per check, read back by run-scenario.sh
// from the serial log. Every line starts with "ZELMO-BENCH: " and stays short of 80 columns, so
// the console never wraps it.
#ifndef TESTS_BENCH_BENCH_CONSOLE_H_
#define TESTS_BENCH_BENCH_CONSOLE_H_

#include <Uefi.h>

// A line is built in place and printed with CR LF; text past the capacity is dropped, not
// written past the end.
struct BENCH_LINE {
  static constexpr UINTN kCapacity = 96;
  CHAR16 Text[kCapacity + 1];
  UINTN Length;

  BENCH_LINE();
  BENCH_LINE &Add(CONST CHAR8 *Ascii);
  BENCH_LINE &AddHex(UINT64 Value, UINTN MinimumDigits = 1);  // 0x and upper-case digits
  BENCH_LINE &AddDecimal(UINT64 Value);
};

VOID BenchPrint(CONST BENCH_LINE &Line);

// "ZELMO-BENCH: marker <Name>": run-scenario.sh compares what the serial port carries between two
// markers.
VOID BenchMarker(CONST CHAR8 *Name);

// "ZELMO-BENCH: info <Text>": what happened, for a reader of the log or the demo.
VOID BenchInfo(CONST BENCH_LINE &Text);

// "ZELMO-BENCH: check <Name> PASS|FAIL <Detail>". Returns Passed.
BOOLEAN BenchCheck(CONST CHAR8 *Name, BOOLEAN Passed, CONST BENCH_LINE &Detail);
BOOLEAN BenchCheck(CONST CHAR8 *Name, BOOLEAN Passed);
// Passes when Actual equals Expected; the detail shows both on failure, in hexadecimal with at
// least MinimumDigits digits, or in decimal for counts.
BOOLEAN BenchCheckEqual(CONST CHAR8 *Name, UINT64 Actual, UINT64 Expected, UINTN MinimumDigits = 1);
BOOLEAN BenchCheckCount(CONST CHAR8 *Name, UINT64 Actual, UINT64 Expected);

// "ZELMO-BENCH: end <Scenario> checks <n> failed <m>", the last line of every run.
VOID BenchEnd(CONST CHAR8 *Scenario);

// ASCII into a NUL-terminated CHAR16 buffer of Capacity characters (NUL included); cut to fit.
VOID AsciiToChar16(CONST CHAR8 *Ascii, CHAR16 *Buffer, UINTN Capacity);
BOOLEAN AsciiEqual(CONST CHAR8 *Left, CONST CHAR8 *Right);

#endif  // TESTS_BENCH_BENCH_CONSOLE_H_
