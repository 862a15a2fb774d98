#include <Library/PrintLib.h>

namespace {

// Names for success, the five warnings and the named errors of the UEFI status list. Codes the
// list leaves unnamed (29, 30, anything past 35) print as hexadecimal.
constexpr const CHAR8 *kWarningNames[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};

constexpr const CHAR8 *kErrorNames[] = {
    nullptr,                 // 0 is not an error code
    "Load Error",            // 1
    "Invalid Parameter",     // 2
    "Unsupported",           // 3
    "Bad Buffer Size",       // 4
    "Buffer Too Small",      // 5
    "Not Ready",             // 6
    "Device Error",          // 7
    "Write Protected",       // 8
    "Out of Resources",      // 9
    "Volume Corrupt",        // 10
    "Volume Full",           // 11
    "No Media",              // 12
    "Media Changed",         // 13
    "Not Found",             // 14
    "Access Denied",         // 15
    "No Response",           // 16
    "No Mapping",            // 17
    "Timeout",               // 18
    "Not Started",           // 19
    "Already Started",       // 20
    "Aborted",               // 21
    "ICMP Error",            // 22
    "TFTP Error",            // 23
    "Protocol Error",        // 24
    "Incompatible Version",  // 25
    "Security Violation",    // 26
    "CRC Error",             // 27
    "End of Media",          // 28
    nullptr,                 // 29: unassigned
    nullptr,                 // 30: unassigned
    "End of File",           // 31
    "Invalid Language",      // 32
    "Compromised Data",      // 33
    "IP Address Conflict",   // 34
    "HTTP Error",            // 35
};

constexpr UINTN kErrorNameCount = sizeof(kErrorNames) / sizeof(kErrorNames[0]);
constexpr UINTN kWarningNameCount = sizeof(kWarningNames) / sizeof(kWarningNames[0]);

static_assert(kWarningNameCount == 6, "success and five warnings");
static_assert(kErrorNameCount == 36, "codes 1 to 35");

constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";

// Appends characters while room is left; the rest is dropped without notice.
class OutputBuffer {
 public:
  OutputBuffer(CHAR8 *Buffer, UINTN Capacity) : Buffer_(Buffer), Capacity_(Capacity) {}

  void Put(CHAR8 Character) {
    if (Count_ < Capacity_) {
      Buffer_[Count_++] = Character;
    }
  }

  // Stops once the buffer is full: padding past the end is dropped anyway, and a caller's huge
  // width must not keep the firmware counting for hours.
  void PutRepeated(CHAR8 Character, UINTN Times) {
    while (Times-- != 0 && Count_ < Capacity_) {
      Put(Character);
    }
  }

  UINTN Count() const { return Count_; }

 private:
  CHAR8 *Buffer_;
  UINTN Capacity_;  // characters, terminator excluded
  UINTN Count_ = 0;
};

struct FIELD {
  BOOLEAN LeftJustify = FALSE;
  BOOLEAN ZeroPad = FALSE;
  UINTN Width = 0;
};

void PutPadded(OutputBuffer &Out, const FIELD &Field, const CHAR8 *Text, UINTN Length, BOOLEAN Negative) {
  UINTN Total = Length + (Negative ? 1 : 0);
  UINTN Padding = Field.Width > Total ? Field.Width - Total : 0;
  if (!Field.LeftJustify && !Field.ZeroPad) {
    Out.PutRepeated(' ', Padding);
  }
  if (Negative) {
    Out.Put('-');
  }
  if (!Field.LeftJustify && Field.ZeroPad) {
    Out.PutRepeated('0', Padding);
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Out.Put(Text[Index]);
  }
  if (Field.LeftJustify) {
    Out.PutRepeated(' ', Padding);
  }
}

void PutNumber(OutputBuffer &Out, FIELD Field, UINT64 Magnitude, UINT32 Radix, BOOLEAN Negative) {
  CHAR8 Digits[24];
  UINTN Length = 0;
  do {
    Digits[sizeof(Digits) - 1 - Length] = kHexDigits[Magnitude % Radix];
    Magnitude /= Radix;
    Length++;
  } while (Magnitude != 0);
  PutPadded(Out, Field, &Digits[sizeof(Digits) - Length], Length, Negative);
}

void PutString(OutputBuffer &Out, FIELD Field, const CHAR8 *Text) {
  if (Text == nullptr) {
    Text = "<null string>";
  }
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    Length++;
  }
  Field.ZeroPad = FALSE;
  PutPadded(Out, Field, Text, Length, FALSE);
}

}  // namespace

CONST CHAR8 *EFIAPI StatusName(RETURN_STATUS Status) {
  if (RETURN_ERROR(Status)) {
    UINTN Code = Status & ~MAX_BIT;
    return Code < kErrorNameCount ? kErrorNames[Code] : nullptr;
  }
  return Status < kWarningNameCount ? kWarningNames[Status] : nullptr;
}

UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker) {
  if (StartOfBuffer == nullptr || BufferSize == 0) {
    return 0;
  }
  if (FormatString == nullptr) {
    StartOfBuffer[0] = '\0';
    return 0;
  }

  OutputBuffer Out(StartOfBuffer, BufferSize - 1);
  const CHAR8 *Format = FormatString;
  while (*Format != '\0') {
    CHAR8 Character = *Format++;

    if (Character == '\n' || Character == '\r') {
      // LF, LF CR and CR LF all go out as CR LF; a lone CR stays CR.
      CHAR8 Partner = Character == '\n' ? '\r' : '\n';
      BOOLEAN Paired = *Format == Partner;
      if (Paired) {
        Format++;
      }
      Out.Put('\r');
      if (Character == '\n' || Paired) {
        Out.Put('\n');
      }
      continue;
    }

    if (Character != '%') {
      Out.Put(Character);
      continue;
    }

    FIELD Field;
    BOOLEAN Long = FALSE;
    for (;; Format++) {
      if (*Format == '-') {
        Field.LeftJustify = TRUE;
      } else if (*Format == '0' && Field.Width == 0) {
        Field.ZeroPad = TRUE;
      } else if (*Format >= '0' && *Format <= '9') {
        Field.Width = Field.Width * 10 + static_cast<UINTN>(*Format - '0');
      } else if (*Format == '*') {
        Field.Width = VA_ARG(Marker, UINTN);
      } else if (*Format == 'l' || *Format == 'L') {
        Long = TRUE;
      } else {
        break;
      }
    }

    CHAR8 Conversion = *Format;
    if (Conversion == '\0') {
      break;  // a lone % at the end prints nothing
    }
    Format++;

    switch (Conversion) {
      case 'a':
        PutString(Out, Field, VA_ARG(Marker, const CHAR8 *));
        break;
      case 'c':
        Out.Put(static_cast<CHAR8>(VA_ARG(Marker, UINTN)));
        break;
      case 'd':
      case 'i': {
        INT64 Value = Long ? VA_ARG(Marker, INT64) : static_cast<INT64>(VA_ARG(Marker, INT32));
        UINT64 Magnitude = Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
        PutNumber(Out, Field, Magnitude, 10, Value < 0);
        break;
      }
      case 'u': {
        UINT64 Value = Long ? VA_ARG(Marker, UINT64) : VA_ARG(Marker, UINT32);
        PutNumber(Out, Field, Value, 10, FALSE);
        break;
      }
      case 'X':
        Field.ZeroPad = TRUE;
        [[fallthrough]];
      case 'x': {
        UINT64 Value = Long ? VA_ARG(Marker, UINT64) : VA_ARG(Marker, UINT32);
        PutNumber(Out, Field, Value, 16, FALSE);
        break;
      }
      case 'p': {
        FIELD Pointer;
        Pointer.ZeroPad = TRUE;
        Pointer.Width = 16;
        PutNumber(Out, Pointer, reinterpret_cast<UINTN>(VA_ARG(Marker, VOID *)), 16, FALSE);
        break;
      }
      case 'r': {
        RETURN_STATUS Status = VA_ARG(Marker, RETURN_STATUS);
        const CHAR8 *Name = StatusName(Status);
        if (Name != nullptr) {
          PutString(Out, Field, Name);
        } else {
          FIELD Hex;
          Hex.ZeroPad = TRUE;
          Hex.Width = 8;
          PutNumber(Out, Hex, Status & 0xFFFFFFFFULL, 16, FALSE);
        }
        break;
      }
      case '%':
        Out.Put('%');
        break;
      default:
        // Unknown conversion: show it as written, so the mistake is visible in the output.
        Out.Put('%');
        Out.Put(Conversion);
        break;
    }
  }

  StartOfBuffer[Out.Count()] = '\0';
  return Out.Count();
}

UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = AsciiVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}
