// The formatter under hostile texts, numbers, widths, statuses and buffer sizes. The expected
// output is built here from the documented rules (line ends, padding, the 255-character debug
// line, stream truncation), never from the formatter's own helpers.
//
// The first input byte picks one of four drives:
//   0  DebugAssert with an arbitrary file name, line number, description and property mask;
//   1  ASSERT_EFI_ERROR with an arbitrary status and arbitrary debug filters;
//   2  a format built from literal runs and conversions, each with its argument;
//   3  raw format bytes with every argument a valid string pointer (arbitrary widths through *).
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CaptureSerialPort.h"
#include "FuzzInput.h"
#include "PcdFixture.h"
#include "Simulator/Board.h"

namespace {

using Fuzz::Require;

// The output expected within Capacity characters: text beyond it is dropped, as the formatter
// drops it, so a huge width costs the oracle nothing either.
class Expected {
 public:
  explicit Expected(std::size_t Capacity) : Capacity_(Capacity) {}

  void Put(char Character) {
    if (Text_.size() < Capacity_) {
      Text_.push_back(Character);
    }
  }
  void Put(const std::string &Text) {
    for (char Character : Text) {
      Put(Character);
    }
  }
  void Repeat(char Character, std::uint64_t Times) {
    std::uint64_t Room = Capacity_ - Text_.size();
    Text_.append(static_cast<std::size_t>(Times < Room ? Times : Room), Character);
  }
  // Format text: LF, LF CR and CR LF become CR LF; a lone CR stays CR.
  void PutFormatText(const std::string &Text) {
    for (std::size_t Index = 0; Index < Text.size(); Index++) {
      char Character = Text[Index];
      bool Next = Index + 1 < Text.size();
      if (Character == '\n') {
        Put("\r\n");
        if (Next && Text[Index + 1] == '\r') {
          Index++;
        }
      } else if (Character == '\r') {
        if (Next && Text[Index + 1] == '\n') {
          Put("\r\n");
          Index++;
        } else {
          Put('\r');
        }
      } else {
        Put(Character);
      }
    }
  }
  const std::string &Text() const { return Text_; }

 private:
  std::size_t Capacity_;
  std::string Text_;
};

std::string Printf(const char *Format, unsigned long long Value) {
  char Digits[32];
  std::snprintf(Digits, sizeof(Digits), Format, Value);
  return Digits;
}

// Pads Body (after an optional minus sign) to Width.
void PutField(Expected &Out, const std::string &Body, bool Negative, bool LeftJustify, bool ZeroPad,
              std::uint64_t Width) {
  std::uint64_t Length = Body.size() + (Negative ? 1 : 0);
  std::uint64_t Padding = Width > Length ? Width - Length : 0;
  if (LeftJustify) {
    Out.Put(Negative ? "-" : "");
    Out.Put(Body);
    Out.Repeat(' ', Padding);
  } else if (ZeroPad) {
    Out.Put(Negative ? "-" : "");
    Out.Repeat('0', Padding);
    Out.Put(Body);
  } else {
    Out.Repeat(' ', Padding);
    Out.Put(Negative ? "-" : "");
    Out.Put(Body);
  }
}

// Writes with AsciiVSPrint into a buffer of exactly BufferSize bytes (AddressSanitizer reports a
// byte past it) and checks the result against the expected text cut to BufferSize - 1.
void CheckFormatted(std::size_t BufferSize, const std::string &Format, std::vector<std::uint64_t> &Slots,
                    const std::string &Full) {
  CHAR8 *Buffer = static_cast<CHAR8 *>(std::malloc(BufferSize == 0 ? 1 : BufferSize));
  VA_LIST Marker = reinterpret_cast<char *>(Slots.data());
  UINTN Count = AsciiVSPrint(BufferSize == 0 ? nullptr : Buffer, BufferSize, Format.c_str(), Marker);
  if (BufferSize == 0) {
    Require(Count == 0, "an empty buffer receives nothing");
  } else {
    std::string Cut = Full.substr(0, BufferSize - 1);
    Require(Count == Cut.size(), "count is the expansion cut to the buffer",
            "format [" + Format + "] size " + std::to_string(BufferSize) + " count " + std::to_string(Count) +
                " expected " + std::to_string(Cut.size()));
    Require(std::memcmp(Buffer, Cut.data(), Cut.size()) == 0, "output is the prefix of the full expansion",
            "format [" + Format + "]\n got [" + std::string(Buffer, Count) + "]\nwant [" + Cut + "]");
    Require(Buffer[Count] == '\0', "output is terminated");
  }
  std::free(Buffer);
}

// Status names: the two the description spells out, success, and otherwise a name for exactly the
// codes UEFI names (success, warnings 1-5, errors 1-28 and 31-35), eight hexadecimal digits for
// every other value. Names seen are remembered so that two codes never share one.
std::map<std::string, std::uint64_t> gNameOwners;

bool NamedByUefi(std::uint64_t Status) {
  if ((Status & MAX_BIT) == 0) {
    return Status <= 5;
  }
  std::uint64_t Code = Status & ~MAX_BIT;
  return (Code >= 1 && Code <= 28) || (Code >= 31 && Code <= 35);
}

std::string CheckedStatusText(std::uint64_t Status) {
  CHAR8 Buffer[256];
  UINTN Count = AsciiSPrint(Buffer, sizeof(Buffer), "%r", Status);
  std::string Text(Buffer, Count);
  std::uint64_t Class = NamedByUefi(Status) ? (Status & MAX_BIT) | (Status & 0xFF) : 0;
  if (!NamedByUefi(Status)) {
    Require(Text == Printf("%08llX", Status & 0xFFFFFFFFULL), "an unnamed status prints its low 32 bits", Text);
    return Text;
  }
  if (Status == 0) {
    Require(Text == "Success", "success by name", Text);
  } else if (Status == 0x8000000000000007ULL) {
    Require(Text == "Device Error", "device error by name", Text);
  } else if (Status == 0x8000000000000019ULL) {
    Require(Text == "Incompatible Version", "incompatible version by name", Text);
  }
  Require(Text.size() >= 3 && Text.size() <= 40 && Text[0] >= 'A' && Text[0] <= 'Z', "a name, not a number", Text);
  for (char Character : Text) {
    Require((Character >= 'A' && Character <= 'Z') || (Character >= 'a' && Character <= 'z') || Character == ' ',
            "names are words", Text);
  }
  auto [Owner, New] = gNameOwners.emplace(Text, Class);
  Require(New || Owner->second == Class, "one name, one status", Text);
  return Text;
}

// Drive 0: the assertion line of the debug facility, cut at 255 characters.
void AssertLine(Fuzz::Input &In) {
  std::string File = In.Text();
  std::string Description = In.Text();
  std::uint64_t Line = In.U64();
  std::uint8_t Mask = In.Byte();

  PcdGuard Pcd;
  gPcd.PcdDebugPropertyMask = Mask;
  CaptureSerialPort::STATE &Port = CaptureSerialPort::Reset();
  Sim::Board Board;
  DebugAssert(File.c_str(), Line, Description.c_str());

  // The line number travels as %d, 32 bits.
  Expected Out(255);
  Out.Put("ASSERT ");
  Out.Put(std::string(File.c_str()));
  Out.Put("(" + std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(Line))) + "): ");
  Out.Put(std::string(Description.c_str()));
  Out.PutFormatText("\n");
  Require(Port.Bytes.size() <= 255, "at most 255 characters of a debug line go out");
  Require(Port.Bytes == Out.Text(), "the assertion line, cut at 255", "got [" + Port.Bytes + "]");

  std::vector<Sim::Access> Stops;
  if ((Mask & 0x10) != 0) {
    Stops.push_back(Sim::Breakpoint());
  } else if ((Mask & 0x20) != 0) {
    Stops.push_back(Sim::DeadLoop());
  }
  Require(Board.Trace() == Stops, "the property mask picks the stop");
}

// Drive 1: ASSERT_EFI_ERROR with any status and any filters.
void StatusLine(Fuzz::Input &In) {
  std::uint64_t Status = In.U64();
  switch (In.Byte() % 4) {
    case 0:  // a code near the named ones, error or not
      Status = (Status & MAX_BIT) | (Status & 0x3F);
      break;
    case 1:
      Status |= MAX_BIT;
      break;
    default:
      break;
  }
  std::uint8_t Mask = In.Byte();
  std::uint32_t FixedLevel = In.Byte() & 1 ? 0xFFFFFFFF : In.U32();
  std::uint32_t Level = In.Byte() & 1 ? 0x80000000 : In.U32();
  std::string Name = CheckedStatusText(Status);

  PcdGuard Pcd;
  gPcd.PcdDebugPropertyMask = Mask;
  gPcd.PcdFixedDebugPrintErrorLevel = FixedLevel;
  gPcd.PcdDebugPrintErrorLevel = Level;
  CaptureSerialPort::STATE &Port = CaptureSerialPort::Reset();
  Sim::Board Board;
  // The assertion names the line after this one.
  const unsigned AssertedAt = __LINE__ + 1;
  ASSERT_EFI_ERROR(Status);

  Expected Out(1024);
  if ((Mask & 0x01) != 0 && (Status & MAX_BIT) != 0) {
    if ((Mask & 0x02) != 0 && (FixedLevel & 0x80000000) != 0 && (Level & 0x80000000) != 0) {
      Out.PutFormatText("\nASSERT_EFI_ERROR (Status = " + Name + ")\n");
    }
    Out.Put("ASSERT Tests/Fuzz/FormatterFuzz.cpp(" + std::to_string(AssertedAt) + "): !EFI_ERROR (Status)");
    Out.PutFormatText("\n");
  }
  Require(Port.Bytes == Out.Text(), "ASSERT_EFI_ERROR writes its message and line as the filters say",
          "got [" + Port.Bytes + "]");
}

std::size_t BufferSizeFrom(Fuzz::Input &In) {
  std::uint8_t Choice = In.Byte();
  if (Choice < 0x80) {
    return MAX_DEBUG_MESSAGE_LENGTH;
  }
  return In.U16() % 700;
}

// Drive 2: literal runs and conversions, each conversion with the argument of its kind.
void Structured(Fuzz::Input &In) {
  std::size_t BufferSize = BufferSizeFrom(In);
  std::string Format;
  std::string Literal;  // format text not yet expanded: line-end pairs may span two runs
  std::vector<std::uint64_t> Slots;
  std::vector<std::string> Texts;
  Texts.reserve(64);
  Expected Out(BufferSize + 1);

  for (unsigned Token = 0; Token < 48 && !In.Empty(); Token++) {
    std::uint8_t Kind = In.Byte();
    if (Kind % 3 == 0) {
      std::string Text = In.Text();
      for (char &Character : Text) {
        if (Character == '%' || Character == '\0') {
          Character = '\n';
        }
      }
      Format += Text;
      Literal += Text;
      continue;
    }
    Out.PutFormatText(Literal);
    Literal.clear();

    static constexpr char kConversions[] = "acdiuxXpr%qbw";
    char Conversion = kConversions[In.Byte() % (sizeof(kConversions) - 1)];
    bool Fielded = std::strchr("adiuxX", Conversion) != nullptr;
    bool LeftJustify = Fielded && (Kind & 0x04) != 0;
    bool ZeroPad = Fielded && (Kind & 0x08) != 0;
    bool Long = Fielded && Conversion != 'a' && (Kind & 0x10) != 0;
    std::uint64_t Width = 0;
    std::string Directive = "%";
    if (LeftJustify) {
      Directive += '-';
    }
    if (ZeroPad) {
      Directive += '0';
    }
    if (Fielded && (Kind & 0x20) != 0) {
      Width = In.U64();  // any length at all, through *
      if ((Kind & 0x40) == 0) {
        Width %= 1000;
      }
      Directive += '*';
      Slots.push_back(Width);
    } else if (Fielded && (Kind & 0x40) != 0) {
      Width = 1 + In.U16() % 999;
      Directive += std::to_string(Width);
    }
    if (Long) {
      Directive += 'l';
    }
    Directive += Conversion;
    Format += Directive;

    std::uint64_t Value = In.U64();
    switch (Conversion) {
      case 'a': {
        const char *Text = nullptr;
        if ((Value & 0x0F) != 0) {
          Texts.push_back(In.Text());
          Text = Texts.back().c_str();
        }
        Slots.push_back(reinterpret_cast<std::uintptr_t>(Text));
        PutField(Out, Text != nullptr ? std::string(Text) : "<null string>", false, LeftJustify, false, Width);
        break;
      }
      case 'c':
        Slots.push_back(Value);
        Out.Put(static_cast<char>(Value));
        break;
      case 'd':
      case 'i': {
        std::int64_t Signed =
            Long ? static_cast<std::int64_t>(Value) : static_cast<std::int32_t>(static_cast<std::uint32_t>(Value));
        Slots.push_back(Value);
        std::uint64_t Magnitude =
            Signed < 0 ? 0 - static_cast<std::uint64_t>(Signed) : static_cast<std::uint64_t>(Signed);
        PutField(Out, Printf("%llu", Magnitude), Signed < 0, LeftJustify, ZeroPad, Width);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        std::uint64_t Unsigned = Long ? Value : (Value & 0xFFFFFFFFULL);
        Slots.push_back(Value);
        PutField(Out, Printf(Conversion == 'u' ? "%llu" : "%llX", Unsigned), false, LeftJustify,
                 ZeroPad || Conversion == 'X', Width);
        break;
      }
      case 'p':
        // Any pointer value, never followed.
        Slots.push_back(Value);
        Out.Put(Printf("%016llX", Value));
        break;
      case 'r': {
        std::uint64_t Status = (Value & 1) != 0 ? (Value & MAX_BIT) | ((Value >> 1) & 0x3F) : Value;
        Slots.push_back(Status);
        Out.Put(CheckedStatusText(Status));
        break;
      }
      case '%':
        Out.Put('%');
        break;
      default:  // not a conversion: shown as written
        Out.Put('%');
        Out.Put(Conversion);
        break;
    }
  }
  Out.PutFormatText(Literal);
  Slots.resize(Slots.size() + 1);  // nothing reads past the arguments given; the spare is a guard
  CheckFormatted(BufferSize, Format, Slots, Out.Text());
}

// Drive 3: raw format bytes. Every argument slot holds the address of a short text, so any
// conversion may consume any slot; * widths are then huge. Only the shape of the result is known:
// cut, terminated, and a prefix of the same format printed into a larger buffer.
void Raw(Fuzz::Input &In) {
  std::size_t BufferSize = BufferSizeFrom(In);
  std::string Format = In.Text();
  Format = Format.c_str();
  static const char kText[] = "text";
  // Every conversion and every * takes at most one slot, and each needs a format character.
  std::vector<std::uint64_t> Slots(Format.size() + 1, reinterpret_cast<std::uintptr_t>(kText));

  constexpr std::size_t kLarge = 4096;
  std::vector<CHAR8> Large(kLarge);
  VA_LIST Marker = reinterpret_cast<char *>(Slots.data());
  UINTN LargeCount = AsciiVSPrint(Large.data(), kLarge, Format.c_str(), Marker);
  Require(LargeCount < kLarge && Large[LargeCount] == '\0', "cut and terminated");
  std::string Full(Large.data(), LargeCount);
  if (BufferSize < kLarge) {
    CheckFormatted(BufferSize, Format, Slots, Full);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  Fuzz::Input In(Data, Size);
  switch (In.Byte() % 4) {
    case 0:
      AssertLine(In);
      break;
    case 1:
      StatusLine(In);
      break;
    case 2:
      Structured(In);
      break;
    default:
      Raw(In);
      break;
  }
  return 0;
}
