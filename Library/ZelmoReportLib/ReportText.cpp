#include "ReportText.h"

REPORT_TEXT &REPORT_TEXT::AddChar(CHAR8 Character) {
  if (Length < kCapacity) {
    Text[Length++] = Character;
  }
  return *this;
}

REPORT_TEXT &REPORT_TEXT::Add(CONST CHAR8 *Ascii) {
  for (; Ascii != NULL && *Ascii != '\0'; Ascii++) {
    AddChar(*Ascii);
  }
  return *this;
}

REPORT_TEXT &REPORT_TEXT::AddSpaces(UINTN Count) {
  while (Count-- != 0) {
    AddChar(' ');
  }
  return *this;
}

REPORT_TEXT &REPORT_TEXT::Append(CONST REPORT_TEXT &Other) {
  for (UINTN Index = 0; Index < Other.Length; Index++) {
    AddChar(Other.Text[Index]);
  }
  return *this;
}

REPORT_TEXT &REPORT_TEXT::AppendRight(CONST REPORT_TEXT &Other, UINTN Width) {
  return AddSpaces(Other.Length < Width ? Width - Other.Length : 1).Append(Other);
}

static UINTN DecimalDigits(UINT64 Value, CHAR8 (&Digits)[20]) {
  UINTN Count = 0;
  do {
    Digits[sizeof(Digits) - 1 - Count++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  return Count;
}

REPORT_TEXT &REPORT_TEXT::AddDecimal(UINT64 Value, UINTN Width) {
  CHAR8 Digits[20];
  CONST UINTN Count = DecimalDigits(Value, Digits);
  if (Width > Count) {
    AddSpaces(Width - Count);
  }
  for (UINTN Index = sizeof(Digits) - Count; Index < sizeof(Digits); Index++) {
    AddChar(Digits[Index]);
  }
  return *this;
}

REPORT_TEXT &REPORT_TEXT::AddDecimal(UINT64 Value) { return AddDecimal(Value, 0); }

REPORT_TEXT &REPORT_TEXT::AddMilliseconds(UINT64 Microseconds) {
  AddDecimal(Microseconds / 1000).AddChar('.');
  CONST UINT64 Fraction = Microseconds % 1000;
  return AddChar(static_cast<CHAR8>('0' + Fraction / 100))
      .AddChar(static_cast<CHAR8>('0' + Fraction / 10 % 10))
      .AddChar(static_cast<CHAR8>('0' + Fraction % 10));
}

REPORT_TEXT &REPORT_TEXT::AddMillisecondsShort(UINT64 Microseconds) {
  AddDecimal(Microseconds / 1000);
  UINT64 Fraction = Microseconds % 1000;
  if (Fraction != 0) {
    AddChar('.');
    for (UINT64 Unit = 100; Fraction != 0; Unit /= 10) {
      AddChar(static_cast<CHAR8>('0' + Fraction / Unit));
      Fraction %= Unit;
    }
  }
  return *this;
}

REPORT_TEXT &REPORT_TEXT::AddHex(UINT64 Value, UINTN Digits) {
  Add("0x");
  for (UINTN Index = Digits; Index-- > 0;) {
    AddChar("0123456789ABCDEF"[Index < 16 ? (Value >> (4 * Index)) & 0xF : 0]);
  }
  return *this;
}

UINTN ReportStoredLength(CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]) {
  UINTN Length = 0;
  while (Length < PERFORMANCE_STRING_SIZE - 1 && Stored[Length] != '\0') {
    Length++;
  }
  return Length;
}

static BOOLEAN Printable(CHAR8 Character) {
  CONST UINT8 Byte = static_cast<UINT8>(Character);
  return Byte >= 0x20 && Byte < 0x7F;
}

REPORT_TEXT &REPORT_TEXT::AddPrintable(CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]) {
  CONST UINTN Count = ReportStoredLength(Stored);
  for (UINTN Index = 0; Index < Count; Index++) {
    AddChar(Printable(Stored[Index]) ? Stored[Index] : '?');
  }
  return *this;
}

// XML 1.0 admits no control character but tab, CR and LF, not even as a reference, and the bytes
// above 0x7F need not be UTF-8: both become '?', the rest is escaped.
REPORT_TEXT &REPORT_TEXT::AddXml(CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]) {
  return AddXml(Stored, ReportStoredLength(Stored));
}

REPORT_TEXT &REPORT_TEXT::AddXml(CONST REPORT_TEXT &Other) { return AddXml(Other.Text, Other.Length); }

REPORT_TEXT &REPORT_TEXT::AddXml(CONST CHAR8 *Stored, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    switch (Stored[Index]) {
      case '&':
        Add("&amp;");
        break;
      case '<':
        Add("&lt;");
        break;
      case '>':
        Add("&gt;");
        break;
      case '"':
        Add("&quot;");
        break;
      case '\'':
        Add("&apos;");
        break;
      default:
        AddChar(Printable(Stored[Index]) ? Stored[Index] : '?');
        break;
    }
  }
  return *this;
}

// A spreadsheet takes a cell that begins with one of these as a formula, or (TAB, CR) trims it.
// A leading quote marks such a field as text, by the usual convention; a field that begins with a
// quote of its own gets one too, so that a reader drops exactly one and gets the field back.
static BOOLEAN StartsLikeAFormula(CHAR8 Character) {
  return Character == '=' || Character == '+' || Character == '-' || Character == '@' || Character == '\t' ||
         Character == '\r' || Character == '\'';
}

REPORT_TEXT &REPORT_TEXT::AddCsv(CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]) {
  CONST UINTN Count = ReportStoredLength(Stored);
  // CR and LF are outside printable ASCII and shown as '?', so only a comma or a quote needs quoting.
  BOOLEAN Quoted = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    Quoted = Quoted || Stored[Index] == ',' || Stored[Index] == '"';
  }
  if (Quoted) {
    AddChar('"');
  }
  if (Count != 0 && StartsLikeAFormula(Stored[0])) {
    AddChar('\'');
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Stored[Index] == '"') {
      AddChar('"');
    }
    AddChar(Printable(Stored[Index]) ? Stored[Index] : '?');
  }
  if (Quoted) {
    AddChar('"');
  }
  return *this;
}

// Only printable ASCII is left, so no byte needs a \u escape and the file is valid UTF-8.
REPORT_TEXT &REPORT_TEXT::AddJson(CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]) {
  CONST UINTN Count = ReportStoredLength(Stored);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Stored[Index] == '"' || Stored[Index] == '\\') {
      AddChar('\\');
    }
    AddChar(Printable(Stored[Index]) ? Stored[Index] : '?');
  }
  return *this;
}

VOID ReportWrite(CONST REPORT_SINK &Sink, CONST REPORT_TEXT &Text) {
  if (Text.Length != 0) {
    Sink.Write(Sink.Context, Text.Text, Text.Length);
  }
}

VOID ReportWrite(CONST REPORT_SINK &Sink, CONST CHAR8 *Ascii) {
  UINTN Length = 0;
  while (Ascii[Length] != '\0') {
    Length++;
  }
  if (Length != 0) {
    Sink.Write(Sink.Context, Ascii, Length);
  }
}
