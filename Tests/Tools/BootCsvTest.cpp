// zelmo-boot's reader of marks.csv: every file the report writes reads back as written, and every
// other file stops with the line and column of what is wrong.
#include "ZelmoReportLib/ReportRender.h"
#include "RowName.h"
#include "ZelmoReportLib/Host/BootCsv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ZelmoBoot;

// The six columns every marks.csv must begin with, in this order. The error rows count their
// columns from it: depth starts at byte 22 and a seventh column would start at byte 48.
constexpr const char *kHeader = "start_us,duration_us,depth,module,token,handle\r\n";

// Binary mode keeps each CR LF as it is in the file. A file that cannot be opened gives an empty
// string, which the reader then refuses as an empty file.
std::string ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// For text that must be accepted. A refusal is recorded with the reader's message, but the
// function still returns, with a boot that has no regions; callers therefore assert the number of
// regions before they index them.
BOOT Read(const std::string &Text) {
  BOOT Boot;
  BOOT_CSV_ERROR Error;
  EXPECT_TRUE(ReadBootCsv(Text, "boot.csv", Boot, Error)) << Error.Message();
  return Boot;
}

// Ties the reader to a file the report really produced. The first four rows are checked one by
// one, the rest by kind alone.
TEST(BootCsv, ReadsTheReportsSampleFile) {
  const std::filesystem::path Sample =
      std::filesystem::path(ZELMO_SOURCE_DIR) / "Application/ZelmoPerformanceReport/Sample/marks.csv";
  BOOT Boot;
  BOOT_CSV_ERROR Error;
  ASSERT_TRUE(ReadBootCsvFile(Sample.string(), Boot, Error)) << Error.Message();
  // The sample is refreshed from the bench now and then: its shape holds, its times vary. Its marks
  // come first; the recorder's own records of the images it saw follow them.
  ASSERT_TRUE(Boot.HasKind);
  // More than four, because at least one record of the recorder's own has to follow the four
  // marks.
  ASSERT_GT(Boot.Regions.size(), 4u);
  const char *const Tokens[] = {"SampleWork", "Stage5ms", "Stage10ms", "Stage20ms"};
  // SampleWork encloses the three stages, so its time is their sum: 5000 + 10000 + 20000 = 35000
  // us. The same nesting gives it depth 0 and the stages depth 1.
  const std::uint64_t StallUs[] = {35000, 5000, 10000, 20000};
  for (std::size_t Index = 0; Index < 4; Index++) {
    SCOPED_TRACE(Index);
    const BOOT_REGION &Region = Boot.Regions[Index];
    EXPECT_EQ(Region.Kind, "mark");
    EXPECT_EQ(Region.Module, "ZelmoSampleClient");
    EXPECT_EQ(Region.Token, Tokens[Index]);
    EXPECT_EQ(Region.Depth, Index == 0 ? 0u : 1u);
    ASSERT_TRUE(Region.DurationUs.has_value());
    // A quarter either way leaves room for the timing of a real run: the 5000 us stage may read
    // 3750 to 6250.
    EXPECT_NEAR(static_cast<double>(*Region.DurationUs), static_cast<double>(StallUs[Index]), StallUs[Index] / 4.0);
    EXPECT_EQ(Region.Handle, Boot.Regions[0].Handle);
    EXPECT_EQ(Region.Line, Index + 2);
  }
  for (std::size_t Index = 4; Index < Boot.Regions.size(); Index++) {
    EXPECT_NE(Boot.Regions[Index].Kind, "mark") << "row " << Boot.Regions[Index].Line;
  }
}

// The report's own writer over text that needs every rule of RFC 4180, read back field for field.
TEST(BootCsv, ReadsBackWhatTheReportsWriterWrites) {
  // The record starts zeroed and strncpy stops one byte short of the field, so the text is always
  // terminated, even when it fills the other 31 bytes.
  auto Entry = [](UINT64 Handle, const char *Token, const char *Module, UINT64 Start, UINT64 End) {
    GAUGE_DATA_ENTRY Record{};
    Record.Handle = Handle;
    std::strncpy(Record.Token, Token, sizeof(Record.Token) - 1);
    std::strncpy(Record.Module, Module, sizeof(Record.Module) - 1);
    Record.StartTimeStamp = Start;
    Record.EndTimeStamp = End;
    return Record;
  };
  // Each entry strains a rule of the format: commas and quotes that need quoting, a region with no
  // end, one of no length, and text that uses all 31 bytes. Those starting with =, @, - or + are
  // what a spreadsheet would take for a formula; the writer's guard in front of them must be gone
  // after reading, while an apostrophe that belongs to the text must survive.
  const std::vector<GAUGE_DATA_ENTRY> Records = {
      Entry(0xFFFFFFFFFFFFFFFF, "Boot", "Platform", 1000, 900000),
      Entry(1, "a,b \"q\"", "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"", 2000, 3000),
      Entry(0, "Never", "Platform", 4000, 0),
      Entry(0x7E5F4A18, "AllThirtyOneBytesOfTheTokenUsed", "M", 5000, 5000),
      Entry(2, "=1+2", "'OwnQuote", 6000, 6500),
      Entry(3, "@SUM(A1),\"x\"", "-", 7000, 7100),
      Entry(4, "'=ThirtyOneBytesWithTwoGuards..", "+AllThirtyOneBytesAndTheGuard..", 8000, 8100),
  };
  // The report works in arrays its caller provides. One module slot per record is enough even if
  // no two records share a module. Records, Regions and Modules must all outlive Report.
  std::vector<REPORT_REGION> Regions(Records.size());
  std::vector<REPORT_MODULE> Modules(Records.size());
  REPORT Report{};
  ASSERT_EQ(ReportBuild(Report, Records.data(), Records.size(), Regions.data(), Modules.data(), 1000000, {}),
            EFI_SUCCESS);
  std::string Csv;
  // The renderer hands over its text in pieces; each is appended, so Csv ends up as the whole
  // file.
  ReportRenderCsv(Report, REPORT_SINK{[](VOID *Context, CONST CHAR8 *Text, UINTN Length) {
                                        static_cast<std::string *>(Context)->append(Text, Length);
                                      },
                                      &Csv});

  const BOOT Boot = Read(Csv);
  ASSERT_EQ(Boot.Regions.size(), Records.size());
  for (std::size_t Index = 0; Index < Records.size(); Index++) {
    SCOPED_TRACE(Index);
    const BOOT_REGION &Region = Boot.Regions[Index];
    // The expected values come through the region's Record pointer and not from Records[Index], so
    // the check follows the order of the report's regions.
    EXPECT_EQ(Region.Module, Regions[Index].Record->Module);
    EXPECT_EQ(Region.Token, Regions[Index].Record->Token);
    EXPECT_EQ(Region.Handle, Regions[Index].Record->Handle);
    EXPECT_EQ(Region.StartUs, Regions[Index].StartUs);
    EXPECT_EQ(Region.Depth, Regions[Index].Depth);
    // A region that has not ended has an empty duration in the CSV. It must read back as no value,
    // which is different from the 0 of a region that ended at once.
    if (Regions[Index].State == REGION_STATE::Ended) {
      EXPECT_EQ(Region.DurationUs, Regions[Index].DurationUs);
    } else {
      EXPECT_FALSE(Region.DurationUs.has_value());
    }
  }
}

// The report's committed output of its own tests, control bytes in the text and all.
TEST(BootCsv, ReadsTheReportsExpectedFile) {
  const std::filesystem::path Expected = std::filesystem::path(ZELMO_SOURCE_DIR) / "Tests/Report/Expected/marks.csv";
  const std::string Text = ReadFile(Expected);
  // Counts line ends, the header's included, so the file must hold one region fewer than Rows.
  // This relies on no quoted field in that file containing a CR LF.
  std::size_t Rows = 0;
  for (std::size_t At = Text.find("\r\n"); At != std::string::npos; At = Text.find("\r\n", At + 2)) {
    Rows++;
  }
  const BOOT Boot = Read(Text);
  ASSERT_EQ(Boot.Regions.size(), Rows - 1);
  // The text starts with =, so this also shows that the guard is removed from a file on disk.
  EXPECT_EQ(Boot.Regions.back().Token, "=cmd|' /C calc'!A0");
}

// Forms the reader accepts beyond what the report writes: bare LF, numbers in quotes, a quoted
// empty duration that still means none, an empty token, and a handle with few digits or a capital
// X.
TEST(BootCsv, TakesLfLineEndsAQuotedLineEndAndQuotedNumbers) {
  const BOOT Boot = Read(
      "start_us,duration_us,depth,module,token,handle\n"
      "\"10\",\"\",0,\"two\r\nlines\",\"\",0xabcdef\n"
      "20,5,1,M,T,0X1\r\n");
  ASSERT_EQ(Boot.Regions.size(), 2u);
  EXPECT_EQ(Boot.Regions[0].StartUs, 10u);
  EXPECT_FALSE(Boot.Regions[0].DurationUs.has_value());
  EXPECT_EQ(Boot.Regions[0].Module, "two\r\nlines");
  EXPECT_EQ(Boot.Regions[0].Token, "");
  EXPECT_EQ(Boot.Regions[0].Handle, 0xABCDEFu);
  EXPECT_EQ(Boot.Regions[1].Line, 4u);  // the quoted line end counts as a line
  EXPECT_EQ(Boot.Regions[1].Handle, 1u);
}

// The kind is found by its name in the header, here in column 8 behind a parent column. The values
// of parent and future_2 are skipped, yet they still have to be split correctly: the comma inside
// the quoted x,y must not add a field.
TEST(BootCsv, ReadsTheKindColumnAndReadsPastUnknownTrailingColumns) {
  const BOOT Boot = Read(
      "start_us,duration_us,depth,module,token,handle,parent,kind,future_2\r\n"
      "0,100,0,Dxe,\"Load, first\",0x0000000000000001,,image,\"x,y\"\r\n"
      "5,,0,Dxe,Start,0x0000000000000002,3,mark,\r\n"
      "7,1,0,Dxe,Connect,0x0000000000000003,,\"'connect\",\r\n");
  ASSERT_EQ(Boot.Regions.size(), 3u);
  EXPECT_TRUE(Boot.HasKind);
  EXPECT_EQ(Boot.Regions[0].Token, "Load, first");
  EXPECT_EQ(Boot.Regions[0].Kind, "image");
  EXPECT_EQ(Boot.Regions[1].Kind, "mark");
  EXPECT_EQ(Boot.Regions[2].Kind, "connect") << "the formula guard dropped, as from every text";
}

// A boot that recorded nothing is valid, unlike a file of no bytes, which is an error.
TEST(BootCsv, AHeaderAloneIsABootWithoutRegions) { EXPECT_TRUE(Read(kHeader).Regions.empty()); }

// One malformed file with the place and part of the message expected. Text is a std::string
// because some rows contain NUL bytes.
struct ERROR_ROW {
  const char *Name;
  std::string Text;
  const char *Where;  // "LINE:COLUMN"
  const char *What;   // part of the message
};

// A valid row of 16 bytes. Put ahead of a bad one, it moves the expected line from 2 to 3.
const std::string kRow = "0,10,0,M,T,0x1\r\n";

// Columns count bytes from 1. A bad character is reported where it stands, so 1x2 gives 2:2; a
// value out of range is reported at the start of its field; a row with too few fields at column 1.
// Lengths are measured on the decoded text: the guard does not count, and a doubled quote counts
// once, so 31 letters and one such pair make 32 bytes. Text with a NUL needs its length passed, 9
// or 18 here, or the string would end at the NUL.
const ERROR_ROW kErrors[] = {
    {"empty file", "", "1:1", "empty, not a marks.csv"},
    {"another program's csv", "name,size\r\nx,1\r\n", "1:1", "not a marks.csv"},
    {"an executable",
     std::string("\x7f"
                 "ELF\x02\x01\x01\0\0",
                 9),
     "1:1", "not a marks.csv"},
    {"a byte-order mark", "\xEF\xBB\xBF" + std::string(kHeader) + kRow, "1:1", "not a marks.csv"},
    {"third column misnamed", "start_us,duration_us,level,module,token,handle\r\n", "1:22",
     "wrong header: column 3 is \"level\", marks.csv has \"depth\" there"},
    {"header cut after three columns", "start_us,duration_us,depth\r\n", "1:27", "wrong header: 3 columns"},
    {"trailing column not a column name", "start_us,duration_us,depth,module,token,handle,Kind!\r\n", "1:48",
     "not a column name"},
    {"trailing column twice", "start_us,duration_us,depth,module,token,handle,kind,kind\r\n", "1:53", "\"kind\" twice"},
    {"row with five fields", kHeader + std::string("0,10,0,M,T\r\n"), "2:1", "a row of 5 fields, the header has 6"},
    {"row with seven fields", kHeader + std::string("0,10,0,M,T,0x1,x\r\n"), "2:16", "more than the header's 6"},
    {"empty line between rows", kHeader + kRow + "\r\n" + kRow, "3:1", "an empty line"},
    {"start with a letter", kHeader + std::string("1x2,10,0,M,T,0x1\r\n"), "2:2", "start_us \"1x2\" is not a decimal"},
    {"negative duration", kHeader + std::string("0,-5,0,M,T,0x1\r\n"), "2:3", "duration_us \"-5\" is not a decimal"},
    {"empty start", kHeader + std::string(",10,0,M,T,0x1\r\n"), "2:1", "start_us is empty"},
    {"start past 64 bits", kHeader + std::string("18446744073709551616,1,0,M,T,0x1\r\n"), "2:1",
     "does not fit in 64 bits"},
    {"depth past 32 bits", kHeader + std::string("0,1,4294967296,M,T,0x1\r\n"), "2:5",
     "depth \"4294967296\" does not fit in 32 bits"},
    {"start at the largest time", kHeader + std::string("18446744073709551615,,0,M,T,0x1\r\n"), "2:1",
     "start_us is past the latest time"},
    {"end past the largest time", kHeader + std::string("18446744073709551000,1000,0,M,T,0x1\r\n"), "2:22",
     "start_us + duration_us is past the latest time"},
    {"quoted field never closed", kHeader + kRow + "0,10,0,\"M,T,0x1\r\n" + kRow, "3:8", "never closed"},
    {"text after a closing quote", kHeader + std::string("0,10,0,\"M\"x,T,0x1\r\n"), "2:11", "after the closing quote"},
    {"quote inside an unquoted field", kHeader + std::string("0,10,0,M\"x,T,0x1\r\n"), "2:9", "a quote inside a field"},
    {"carriage return alone", kHeader + std::string("0,10,0,M\rX,T,0x1\r\n"), "2:9", "a CR not followed by LF"},
    {"last row cut short", kHeader + kRow + "0,10,0,M,T,0x0000", "3:18", "ends inside a row"},
    {"module of 32 bytes", kHeader + std::string("0,10,0,") + std::string(32, 'm') + ",T,0x1\r\n", "2:8",
     "longer than the 31 bytes"},
    {"guarded module of 32 bytes", kHeader + std::string("0,10,0,'") + std::string(32, 'm') + ",T,0x1\r\n", "2:8",
     "longer than the 31 bytes"},
    {"quoted token of 32 bytes", kHeader + std::string("0,10,0,M,\"") + std::string(31, 't') + "\"\"\",0x1\r\n", "2:10",
     "token"},
    {"nul in a module", kHeader + std::string("0,10,0,M\0x,T,0x1\r\n", 18), "2:8", "module holds a NUL byte"},
    {"handle without 0x", kHeader + std::string("0,10,0,M,T,1234\r\n"), "2:12", "handle \"1234\" is not 0x"},
    {"handle with a bad digit", kHeader + std::string("0,10,0,M,T,0x12G4\r\n"), "2:16", "is not 0x and 1 to 16"},
    {"handle of 17 digits", kHeader + std::string("0,10,0,M,T,0x00000000000000001\r\n"), "2:12", "1 to 16"},
    {"kind of 32 bytes",
     "start_us,duration_us,depth,module,token,handle,kind\r\n0,10,0,M,T,0x1," + std::string(32, 'k') + "\r\n", "2:16",
     "kind"},
    {"kind the report never writes", "start_us,duration_us,depth,module,token,handle,kind\r\n0,10,0,M,T,0x1,Image\r\n",
     "2:16", "kind \"Image\" is none of the report's"},
    {"error after a quoted line end", kHeader + std::string("0,10,0,\"a\r\nb\",T,0x1\r\n0,x,0,M,T,0x1\r\n"), "4:3",
     "duration_us \"x\""},
};

class BootCsvError : public ::testing::TestWithParam<ERROR_ROW> {};

TEST_P(BootCsvError, StopsWithTheLineAndColumn) {
  const ERROR_ROW &Row = GetParam();
  BOOT Boot;
  BOOT_CSV_ERROR Error;
  ASSERT_FALSE(ReadBootCsv(Row.Text, "boots/a.csv", Boot, Error));
  // A failed read must leave no regions behind, even when good rows came before the bad one, so a
  // caller cannot mistake half a boot for a whole one.
  EXPECT_TRUE(Boot.Regions.empty());
  const std::string Message = Error.Message();
  // The colon and space after the position make the match exact: an expected 2:1 does not accept
  // 2:16.
  EXPECT_EQ(Message.rfind("boots/a.csv:" + std::string(Row.Where) + ": ", 0), 0u) << Message;
  EXPECT_NE(Message.find(Row.What), std::string::npos) << Message;
}

// A new row in kErrors becomes a test of its own; its Name must stay unique once RowName has
// removed the punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, BootCsvError, ::testing::ValuesIn(kErrors), RowName());

TEST(BootCsv, AFileLargerThanTheLimitStopsWhereItCrossesIt) {
  BOOT_CSV_LIMITS Limits;
  Limits.MaximumBytes = std::strlen(kHeader) + kRow.size() + 3;
  BOOT Boot;
  BOOT_CSV_ERROR Error;
  ASSERT_FALSE(ReadBootCsv(kHeader + kRow + kRow, "big.csv", Boot, Error, Limits));
  EXPECT_EQ(Error.Line, 3u);
  EXPECT_EQ(Error.Column, 4u);
  EXPECT_NE(Error.What.find("larger than " + std::to_string(Limits.MaximumBytes) + " bytes"), std::string::npos);
  // The same text under the default limits shows that the size alone caused the failure.
  EXPECT_TRUE(ReadBootCsv(kHeader + kRow + kRow, "big.csv", Boot, Error)) << "the shipped limit takes it";
}

// A device without end is read no further than the limit.
TEST(BootCsv, AnEndlessFileIsReadOnlyToTheLimit) {
  BOOT_CSV_LIMITS Limits;
  Limits.MaximumBytes = 1 << 20;
  BOOT Boot;
  BOOT_CSV_ERROR Error;
  // A reader that looked for the end of the file first would never return. The zero bytes are no
  // valid header either, but the size is what must be reported.
  ASSERT_FALSE(ReadBootCsvFile("/dev/zero", Boot, Error, Limits));
  EXPECT_EQ(Error.Message().rfind("/dev/zero:1:1048577: larger than 1048576 bytes", 0), 0u) << Error.Message();
}

TEST(BootCsv, AMissingFileIsNamed) {
  BOOT Boot;
  BOOT_CSV_ERROR Error;
  ASSERT_FALSE(ReadBootCsvFile("/nonexistent/marks.csv", Boot, Error));
  // Nothing was read, so the message has no line or column: the path is followed directly by the
  // system's reason.
  EXPECT_EQ(Error.Message(), "/nonexistent/marks.csv: cannot open: No such file or directory");
}

}  // namespace
