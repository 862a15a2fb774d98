// Text output of the report: a sink that takes bytes (the console, a file, a test's string) and a
// short line built in place. No allocation and no floating point: the same code runs in the
// firmware, where neither is at hand.
#ifndef ZELMO_REPORT_TEXT_H_
#define ZELMO_REPORT_TEXT_H_

#include <Uefi.h>
#include <Protocol/Performance.h>

struct REPORT_SINK {
  VOID (*Write)(VOID *Context, CONST CHAR8 *Text, UINTN Length);
  VOID *Context;
};

// Text past the capacity is dropped, never written past the end.
struct REPORT_TEXT {
  static constexpr UINTN kCapacity = 512;
  CHAR8 Text[kCapacity];
  UINTN Length = 0;

  REPORT_TEXT &Add(CONST CHAR8 *Ascii);
  REPORT_TEXT &AddChar(CHAR8 Character);
  REPORT_TEXT &AddSpaces(UINTN Count);
  REPORT_TEXT &Append(CONST REPORT_TEXT &Other);
  // Other right-aligned in Width columns, or after one space when it is wider.
  REPORT_TEXT &AppendRight(CONST REPORT_TEXT &Other, UINTN Width);
  REPORT_TEXT &AddDecimal(UINT64 Value);
  // Right-aligned in Width columns.
  REPORT_TEXT &AddDecimal(UINT64 Value, UINTN Width);
  // Microseconds as milliseconds with three decimals ("12.345").
  REPORT_TEXT &AddMilliseconds(UINT64 Microseconds);
  // As above, trailing zeros of the decimals dropped ("12.5", "20").
  REPORT_TEXT &AddMillisecondsShort(UINT64 Microseconds);
  REPORT_TEXT &AddHex(UINT64 Value, UINTN Digits);  // 0x and upper-case digits
  // A record's text with every byte outside printable ASCII shown as '?', so that no text from
  // another driver can steer a terminal or break a file.
  REPORT_TEXT &AddPrintable(CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]);
  // The same, escaped for XML character data and attribute values.
  REPORT_TEXT &AddXml(CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]);
  REPORT_TEXT &AddXml(CONST REPORT_TEXT &Other);
  REPORT_TEXT &AddXml(CONST CHAR8 *Stored, UINTN Count);
  // One CSV field: bytes outside printable ASCII as '?'; a leading "'" when the text begins with
  // '=', '+', '-', '@', TAB, CR or "'" (spreadsheet formula guard); quoted with doubled quotes
  // when it holds a comma or a quote (RFC 4180).
  REPORT_TEXT &AddCsv(CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]);
  // The inside of a JSON string: bytes outside printable ASCII as '?', '"' and '\\' escaped.
  REPORT_TEXT &AddJson(CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]);
};

VOID ReportWrite(CONST REPORT_SINK &Sink, CONST REPORT_TEXT &Text);
VOID ReportWrite(CONST REPORT_SINK &Sink, CONST CHAR8 *Ascii);

// Characters of Stored before its NUL (at most PERFORMANCE_STRING_SIZE - 1).
UINTN ReportStoredLength(CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]);

#endif  // ZELMO_REPORT_TEXT_H_
