/*
 * Builds report lines in fixed buffers, with no allocation, and prints them on the firmware
 * console. Chained Add calls fill a BENCH_LINE and leave it terminated each time. The equality and
 * count checks turn their values into a detail line and hand it to BenchCheck, which updates the
 * two counters and prints through BenchPrint. Nothing here resets the counters, so BenchEnd has to
 * follow the last check.
 */
#include "BenchConsole.h"

#include <Library/UefiBootServicesTableLib.h>

static UINTN mChecks;
static UINTN mFailures;

BENCH_LINE::BENCH_LINE() : Text{}, Length(0) {}

BENCH_LINE &BENCH_LINE::Add(CONST CHAR8 *Ascii) {
  for (; Ascii != NULL && *Ascii != '\0' && Length < kCapacity; Ascii++) {
    // Going through UINT8 keeps a byte above 0x7F from being sign-extended where CHAR8 is signed:
    // 0xE9 becomes 0x00E9, not 0xFFE9.
    Text[Length++] = static_cast<CHAR16>(static_cast<UINT8>(*Ascii));
  }
  Text[Length] = 0;
  return *this;
}

BENCH_LINE &BENCH_LINE::AddHex(UINT64 Value, UINTN MinimumDigits) {
  CHAR8 Digits[2 + 16 + 1];
  UINTN Index = sizeof(Digits) - 1;
  Digits[Index] = '\0';
  // Digits are written from the end backwards, lowest first: 0x2F with MinimumDigits 4 gives
  // 0x002F. Zero still gets one digit, and a minimum above 16 stops at 16, which the buffer is
  // sized for.
  for (UINTN Count = 0; Count < 16 && (Value != 0 || Count < MinimumDigits || Count == 0); Count++) {
    Digits[--Index] = "0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  }
  Digits[--Index] = 'x';
  Digits[--Index] = '0';
  return Add(&Digits[Index]);
}

BENCH_LINE &BENCH_LINE::AddDecimal(UINT64 Value) {
  // The largest UINT64 has 20 decimal digits.
  CHAR8 Digits[20 + 1];
  UINTN Index = sizeof(Digits) - 1;
  Digits[Index] = '\0';
  do {
    Digits[--Index] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  return Add(&Digits[Index]);
}

VOID BenchPrint(CONST BENCH_LINE &Line) {
  BENCH_LINE Out = Line;
  // The line end must survive a full line, or the next report line would run into this one.
  if (Out.Length > BENCH_LINE::kCapacity - 2) {
    // Cut to 94 characters, CR and LF take places 94 and 95 and the NUL takes 96, the last
    // element.
    Out.Length = BENCH_LINE::kCapacity - 2;
  }
  Out.Text[Out.Length++] = '\r';
  Out.Text[Out.Length++] = '\n';
  Out.Text[Out.Length] = 0;
  gST->ConOut->OutputString(gST->ConOut, Out.Text);
}

VOID BenchMarker(CONST CHAR8 *Name) { BenchPrint(BENCH_LINE().Add("ZELMO-BENCH: marker ").Add(Name)); }

VOID BenchInfo(CONST BENCH_LINE &Text) {
  BENCH_LINE Line;
  Line.Add("ZELMO-BENCH: info ");
  // Copied by hand because Add takes CHAR8 text and this is already CHAR16.
  for (UINTN Index = 0; Index < Text.Length && Line.Length < BENCH_LINE::kCapacity; Index++) {
    Line.Text[Line.Length++] = Text.Text[Index];
  }
  Line.Text[Line.Length] = 0;
  BenchPrint(Line);
}

BOOLEAN BenchCheck(CONST CHAR8 *Name, BOOLEAN Passed, CONST BENCH_LINE &Detail) {
  mChecks++;
  if (!Passed) {
    mFailures++;
  }
  BENCH_LINE Line;
  Line.Add("ZELMO-BENCH: check ").Add(Name).Add(Passed ? " PASS" : " FAIL");
  if (Detail.Length != 0) {
    Line.Add(" ");
    for (UINTN Index = 0; Index < Detail.Length && Line.Length < BENCH_LINE::kCapacity; Index++) {
      Line.Text[Line.Length++] = Detail.Text[Index];
    }
    Line.Text[Line.Length] = 0;
  }
  BenchPrint(Line);
  return Passed;
}

BOOLEAN BenchCheck(CONST CHAR8 *Name, BOOLEAN Passed) { return BenchCheck(Name, Passed, BENCH_LINE()); }

BOOLEAN BenchCheckEqual(CONST CHAR8 *Name, UINT64 Actual, UINT64 Expected, UINTN MinimumDigits) {
  BENCH_LINE Detail;
  Detail.AddHex(Actual, MinimumDigits);
  if (Actual != Expected) {
    Detail.Add(", expected ").AddHex(Expected, MinimumDigits);
  }
  return BenchCheck(Name, Actual == Expected, Detail);
}

BOOLEAN BenchCheckCount(CONST CHAR8 *Name, UINT64 Actual, UINT64 Expected) {
  BENCH_LINE Detail;
  Detail.AddDecimal(Actual);
  if (Actual != Expected) {
    Detail.Add(", expected ").AddDecimal(Expected);
  }
  return BenchCheck(Name, Actual == Expected, Detail);
}

VOID BenchEnd(CONST CHAR8 *Scenario) {
  BenchPrint(BENCH_LINE()
                 .Add("ZELMO-BENCH: end ")
                 .Add(Scenario)
                 .Add(" checks ")
                 .AddDecimal(mChecks)
                 .Add(" failed ")
                 .AddDecimal(mFailures));
}

VOID AsciiToChar16(CONST CHAR8 *Ascii, CHAR16 *Buffer, UINTN Capacity) {
  UINTN Index = 0;
  // Stops one short of Capacity to leave room for the NUL, so Capacity must be at least 1: with 4,
  // "abcdef" becomes "abc".
  for (; Ascii[Index] != '\0' && Index + 1 < Capacity; Index++) {
    Buffer[Index] = static_cast<CHAR16>(static_cast<UINT8>(Ascii[Index]));
  }
  Buffer[Index] = 0;
}

BOOLEAN AsciiEqual(CONST CHAR8 *Left, CONST CHAR8 *Right) {
  if (Left == NULL || Right == NULL) {
    return Left == Right;
  }
  for (; *Left != '\0' && *Left == *Right; Left++, Right++) {
  }
  // Equal only if both ended together; "ab" against "abc" compares the NUL with 'c'.
  return *Left == *Right;
}
