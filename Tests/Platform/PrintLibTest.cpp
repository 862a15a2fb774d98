/*
 * Checks formatted printing into a bounded buffer: line ends, conversions, status names,
 * truncation and degenerate arguments. The table tests format their text through one helper while
 * the table is being built, and a second helper then compares the rows. Tests of buffer limits
 * call AsciiSPrint directly on an area framed by guard bytes, because there the exact size passed
 * in matters.
 */
#include <Library/PrintLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Arguments are taken by value, so string literals arrive as pointers and each argument keeps the
// type the caller gave it. That type must suit the conversion, such as INT64 for %ld. The result
// has to fit in 255 characters plus the terminator.
template <typename... ARGS>
std::string Format(const char *FormatString, ARGS... Arguments) {
  CHAR8 Buffer[256];
  UINTN Count = AsciiSPrint(Buffer, sizeof(Buffer), FormatString, Arguments...);
  // Comparing with strlen exposes a terminator in the wrong place, which the returned string alone
  // might hide.
  EXPECT_EQ(Count, std::strlen(Buffer)) << "returned count and terminator disagree for " << FormatString;
  return std::string(Buffer, Count);
}

struct CASE {
  const char *Name;
  std::string Actual;
  std::string Expected;
};

// Mismatches are not fatal, so the remaining rows still run and each failure carries its row name.
void Check(const std::vector<CASE> &Cases) {
  for (const CASE &Case : Cases) {
    EXPECT_EQ(Case.Actual, Case.Expected) << Case.Name;
  }
}

// LF CR and CR LF each count as one line end, paired from the left. In LF CR LF the first two
// characters form a pair and the last LF stands alone, which gives two CR LF. In CR LF CR the
// final CR has no partner and stays as it is.
TEST(PrintLib, LineEndsOfTheFormatBecomeCrLf) {
  Check({
      {"LF", Format("a\nb"), "a\r\nb"},
      {"LF CR", Format("a\n\rb"), "a\r\nb"},
      {"CR LF", Format("a\r\nb"), "a\r\nb"},
      {"lone CR", Format("a\rb"), "a\rb"},
      {"two LF", Format("\n\n"), "\r\n\r\n"},
      {"LF CR LF", Format("\n\r\n"), "\r\n\r\n"},
      {"CR CR", Format("\r\r"), "\r\r"},
      {"CR LF CR", Format("\r\n\r"), "\r\n\r"},
      {"substituted text is copied unchanged", Format("[%a]", "x\ny\rz\n\r"), "[x\ny\rz\n\r]"},
  });
}

// With %05d the sign counts toward the width and precedes the zeros, so -42 becomes -0042. Plain
// %x keeps the low 32 bits, turning 0x1234567890 into 34567890. A width on %X pads with zeros even
// without a leading 0.
TEST(PrintLib, Conversions) {
  // The lowest integers are written as a negated maximum minus 1 because their magnitude does not
  // fit the signed type.
  Check({
      {"string", Format("%a", "text"), "text"},
      {"null string", Format("%a", static_cast<const char *>(nullptr)), "<null string>"},
      {"string width", Format("%6a|%-6a|", "ab", "cd"), "    ab|cd    |"},
      {"decimal", Format("%d %d %d", 0, 42, -42), "0 42 -42"},
      {"decimal limits", Format("%d %d", INT32(0x7FFFFFFF), INT32(-0x7FFFFFFF - 1)), "2147483647 -2147483648"},
      {"decimal width", Format("%5d|%-5d|%05d|%05d", 42, 42, 42, -42), "   42|42   |00042|-0042"},
      {"64-bit decimal", Format("%ld %Ld", INT64(-0x7FFFFFFFFFFFFFFF - 1), INT64(1) << 40),
       "-9223372036854775808 1099511627776"},
      {"unsigned", Format("%u %lu", UINT32(0xFFFFFFFF), UINT64(0xFFFFFFFFFFFFFFFF)), "4294967295 18446744073709551615"},
      {"hex", Format("%x %x", UINT32(0), UINT32(0xABCDEF)), "0 ABCDEF"},
      {"hex width", Format("%8x|%08x|%-4x|", UINT32(0x1F), UINT32(0x1F), UINT32(0x1F)), "      1F|0000001F|1F  |"},
      {"upper-case X pads with zeros", Format("%4X %X", UINT32(0xA), UINT32(0xA)), "000A A"},
      {"64-bit hex", Format("%lx %016lX", UINT64(0x8000000000000007), UINT64(0x3F8)),
       "8000000000000007 00000000000003F8"},
      {"32-bit hex reads only 32 bits", Format("%x", UINT64(0x1234567890)), "34567890"},
      {"pointer", Format("%p", reinterpret_cast<void *>(0x3F8)), "00000000000003F8"},
      {"star width", Format("%*d", UINTN(4), 7), "   7"},
      {"percent", Format("100%%"), "100%"},
      {"character", Format("%c%c", 'o', 'k'), "ok"},
      {"unknown conversion stays visible", Format("%q"), "%q"},
      {"lone percent at the end", Format("50%"), "50"},
  });
}

// A status without a name prints its low 32 bits as eight hex digits, which drops the error bit at
// the top: error 29 becomes 0000001D, the same text a plain 29 would give.
TEST(PrintLib, StatusNames) {
  Check({
      {"success", Format("%r", EFI_SUCCESS), "Success"},
      {"device error", Format("%r", RETURN_DEVICE_ERROR), "Device Error"},
      {"incompatible version", Format("%r", EFI_INCOMPATIBLE_VERSION), "Incompatible Version"},
      {"first error", Format("%r", ENCODE_ERROR(1)), "Load Error"},
      {"last named error", Format("%r", ENCODE_ERROR(35)), "HTTP Error"},
      {"unassigned error 29", Format("%r", ENCODE_ERROR(29)), "0000001D"},
      {"unassigned error 30", Format("%r", ENCODE_ERROR(30)), "0000001E"},
      {"error past the list", Format("%r", ENCODE_ERROR(36)), "00000024"},
      {"first warning", Format("%r", EFI_WARN_UNKNOWN_GLYPH), "Warning Unknown Glyph"},
      {"last warning", Format("%r", EFI_WARN_STALE_DATA), "Warning Stale Data"},
      {"warning past the list", Format("%r", ENCODE_WARNING(6)), "00000006"},
      {"only the low 32 bits", Format("%r", UINTN(0x80000000FFFFFFFF)), "FFFFFFFF"},
      {"plain number", Format("%r", UINTN(0x12345678ABCDEF01)), "ABCDEF01"},
  });
  // Exactly the 33 error codes 1 to 28 and 31 to 35 have names.
  for (UINTN Code = 1; Code < 64; Code++) {
    bool Named = (Code <= 28) || (Code >= 31 && Code <= 35);
    EXPECT_EQ(StatusName(ENCODE_ERROR(Code)) != nullptr, Named) << "error " << Code;
  }
}

// A buffer with guard bytes on both sides, so a write outside it is seen.
struct GUARDED {
  static constexpr UINTN kGuard = 32;
  CHAR8 Bytes[kGuard + 256 + kGuard];
  // 0x5A is the letter Z, so text printed into this area should not contain Z, or a stray write
  // could go unnoticed.
  GUARDED() { std::memset(Bytes, 0x5A, sizeof(Bytes)); }
  CHAR8 *Buffer() { return Bytes + kGuard; }
  // Size is the size passed to the print call, at most 256. Bytes of the middle part beyond it
  // count as guards too: with Size 4, only indexes 32 to 35 may change, and with Size 0 none may.
  bool GuardsIntact(UINTN Size) const {
    for (UINTN Index = 0; Index < sizeof(Bytes); Index++) {
      bool Inside = Index >= kGuard && Index < kGuard + Size;
      if (!Inside && Bytes[Index] != 0x5A) {
        return false;
      }
    }
    return true;
  }
};

TEST(PrintLib, OutputIsCutToTheBufferWithoutWritingPastIt) {
  struct CUT {
    const char *Name;
    UINTN BufferSize;
    std::string Text;  // substituted with %a, then the format's tail
    const char *Tail;
    std::string Expected;  // what fits
  };
  std::string A300(300, 'A');
  std::string A254(254, 'A');
  std::string A253(253, 'A');
  // A 256-byte buffer holds 255 characters and the terminator. With 254 letters only the CR of the
  // pair fits; with 253 both characters do.
  std::vector<CUT> Cases = {
      {"long text stops at 255", 256, A300, "", std::string(255, 'A')},
      {"CR of the closing pair fits, LF does not", 256, A254, "\n", A254 + "\r"},
      {"closing pair fits exactly", 256, A253, "\n", A253 + "\r\n"},
      {"nothing of the pair fits", 256, std::string(255, 'A'), "\n", std::string(255, 'A')},
      {"one-byte buffer holds only the terminator", 1, "abc", "\n", ""},
      {"small buffer", 4, "abcdef", "\n", "abc"},
  };
  for (const CUT &Case : Cases) {
    GUARDED Area;
    // The text goes in through %a and is copied unchanged, while the tail belongs to the format,
    // so its LF grows into CR LF.
    std::string FormatString = std::string("%a") + Case.Tail;
    UINTN Count = AsciiSPrint(Area.Buffer(), Case.BufferSize, FormatString.c_str(), Case.Text.c_str());
    // Count is the number of characters stored, not the length the full text would have had.
    EXPECT_EQ(std::string(Area.Buffer(), Count), Case.Expected) << Case.Name;
    EXPECT_EQ(Area.Buffer()[Count], '\0') << Case.Name;
    EXPECT_TRUE(Area.GuardsIntact(Case.BufferSize)) << Case.Name;
  }
}

TEST(PrintLib, DegenerateArgumentsWriteNothing) {
  GUARDED Area;
  EXPECT_EQ(AsciiSPrint(Area.Buffer(), 0, "text"), 0u);
  // With size 0 there is no room even for a terminator, so the whole area must keep its fill.
  EXPECT_TRUE(Area.GuardsIntact(0));
  EXPECT_EQ(AsciiSPrint(nullptr, 16, "text"), 0u);
  EXPECT_EQ(AsciiSPrint(Area.Buffer(), 16, nullptr), 0u);
  // This byte still held the fill value after the first call, so the zero shows that a null format
  // leaves an empty string in a usable buffer.
  EXPECT_EQ(Area.Buffer()[0], '\0');
}

}  // namespace
