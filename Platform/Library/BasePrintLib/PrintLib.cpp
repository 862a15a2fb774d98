#include <Library/PrintLib.h>

namespace {

// The names %r prints: success and the five warnings, then the error codes 1 to 35 of the UEFI
// status list, each ended by its NUL. An empty name is a code the list leaves unassigned (errors
// 29 and 30); those and anything past the list print as hexadecimal. One string rather than a
// table of pointers: the image then carries no pointers, no relocations and no padding for it.
constexpr CHAR8 kStatusNames[] =
    "Success\0"
    "Warning Unknown Glyph\0"
    "Warning Delete Failure\0"
    "Warning Write Failure\0"
    "Warning Buffer Too Small\0"
    "Warning Stale Data\0"
    "Load Error\0"            // error 1
    "Invalid Parameter\0"     // 2
    "Unsupported\0"           // 3
    "Bad Buffer Size\0"       // 4
    "Buffer Too Small\0"      // 5
    "Not Ready\0"             // 6
    "Device Error\0"          // 7
    "Write Protected\0"       // 8
    "Out of Resources\0"      // 9
    "Volume Corrupt\0"        // 10
    "Volume Full\0"           // 11
    "No Media\0"              // 12
    "Media Changed\0"         // 13
    "Not Found\0"             // 14
    "Access Denied\0"         // 15
    "No Response\0"           // 16
    "No Mapping\0"            // 17
    "Timeout\0"               // 18
    "Not Started\0"           // 19
    "Already Started\0"       // 20
    "Aborted\0"               // 21
    "ICMP Error\0"            // 22
    "TFTP Error\0"            // 23
    "Protocol Error\0"        // 24
    "Incompatible Version\0"  // 25
    "Security Violation\0"    // 26
    "CRC Error\0"             // 27
    "End of Media\0"          // 28
    "\0"                      // 29: unassigned
    "\0"                      // 30: unassigned
    "End of File\0"           // 31
    "Invalid Language\0"      // 32
    "Compromised Data\0"      // 33
    "IP Address Conflict\0"   // 34
    "HTTP Error";             // 35

constexpr UINTN kWarningNameCount = 6;  // success and five warnings
constexpr UINTN kErrorNameCount = 35;   // codes 1 to 35

constexpr UINTN CountNames(const CHAR8 *Names, UINTN Size) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Size; Index++) {
    Count += Names[Index] == '\0' ? 1 : 0;
  }
  return Count;
}
static_assert(CountNames(kStatusNames, sizeof(kStatusNames)) == kWarningNameCount + kErrorNameCount,
              "one name for success, each warning and each error code 1 to 35");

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

// Every conversion ends here, as text with its sign, so that padding is written once.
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

}  // namespace

CONST CHAR8 *EFIAPI StatusName(RETURN_STATUS Status) {
  UINTN Index = Status;
  if (RETURN_ERROR(Status)) {
    UINTN Code = Status & ~MAX_BIT;
    if (Code == 0 || Code > kErrorNameCount) {
      return nullptr;
    }
    Index = kWarningNameCount + Code - 1;
  } else if (Status >= kWarningNameCount) {
    return nullptr;
  }
  const CHAR8 *Name = kStatusNames;
  for (; Index != 0; Index--) {
    while (*Name++ != '\0') {
    }
  }
  return *Name != '\0' ? Name : nullptr;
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

    // Each conversion leaves either a string (Text, NULL for none), or a number to write in
    // Radix, or a few characters of its own in Digits.
    CHAR8 Digits[24];  // the 20 decimal digits of the largest 64-bit value, and room to spare
    const CHAR8 *Text = Digits;
    UINTN Length = 0;
    UINT64 Number = 0;
    UINT32 Radix = 0;
    BOOLEAN IsString = FALSE;
    BOOLEAN Negative = FALSE;
    switch (Conversion) {
      case 'a':
        Text = VA_ARG(Marker, const CHAR8 *);
        IsString = TRUE;
        break;
      case 'c':
        Digits[Length++] = static_cast<CHAR8>(VA_ARG(Marker, UINTN));
        Field = FIELD();
        break;
      case 'd':
      case 'i': {
        INT64 Value = Long ? VA_ARG(Marker, INT64) : static_cast<INT64>(VA_ARG(Marker, INT32));
        Negative = Value < 0;
        Number = Negative ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
        Radix = 10;
        break;
      }
      case 'u':
        Number = Long ? VA_ARG(Marker, UINT64) : VA_ARG(Marker, UINT32);
        Radix = 10;
        break;
      case 'X':
        Field.ZeroPad = TRUE;
        [[fallthrough]];
      case 'x':
        Number = Long ? VA_ARG(Marker, UINT64) : VA_ARG(Marker, UINT32);
        Radix = 16;
        break;
      case 'p':
        Field = FIELD();
        Field.ZeroPad = TRUE;
        Field.Width = 16;
        Number = reinterpret_cast<UINTN>(VA_ARG(Marker, VOID *));
        Radix = 16;
        break;
      case 'r': {
        RETURN_STATUS Status = VA_ARG(Marker, RETURN_STATUS);
        Text = StatusName(Status);
        IsString = Text != nullptr;
        if (!IsString) {
          Field = FIELD();
          Field.ZeroPad = TRUE;
          Field.Width = 8;
          Number = Status & 0xFFFFFFFFULL;
          Radix = 16;
        }
        break;
      }
      default:
        // Unknown conversion: show it as written, so the mistake is visible in the output. "%%"
        // is the one known conversion written that way.
        if (Conversion != '%') {
          Digits[Length++] = '%';
        }
        Digits[Length++] = Conversion;
        Field = FIELD();
        break;
    }

    if (IsString) {
      if (Text == nullptr) {
        Text = "<null string>";
      }
      while (Text[Length] != '\0') {
        Length++;
      }
      Field.ZeroPad = FALSE;
    } else if (Radix != 0) {
      do {
        Digits[sizeof(Digits) - 1 - Length] = kHexDigits[Number % Radix];
        Number /= Radix;
        Length++;
      } while (Number != 0);
      Text = &Digits[sizeof(Digits) - Length];
    }
    PutPadded(Out, Field, Text, Length, Negative);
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
