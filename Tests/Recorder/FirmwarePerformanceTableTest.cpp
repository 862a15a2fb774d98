// The FBPT and FPDT writers. Every check reads the bytes at the offsets the ACPI specification
// and the records' documentation give, so a structure laid out wrong shows here.
#include "Feature/ZelmoPerformanceRecorderDxe/FirmwarePerformanceTableWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "FakeSampler.h"
#include "RowName.h"

namespace {

// Copies the bytes out instead of casting the pointer, because some offsets are not aligned for T,
// such as the UINT64 at 44 in the FPDT. EXPECT_LE records a failure but lets the test run on, so
// the second bounds test is what keeps the copy inside the vector; an offset too far then yields
// zero.
template <typename T>
T At(const std::vector<UINT8> &Bytes, std::size_t Offset) {
  T Value{};
  EXPECT_LE(Offset + sizeof(T), Bytes.size()) << "read past the table at " << Offset;
  if (Offset + sizeof(T) <= Bytes.size()) {
    std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  }
  return Value;
}

// Stops at the first NUL or after 32 bytes, whichever comes first, so a field without a terminator
// gives 32 characters. Offset is not checked here: the caller must leave that much room in the
// table.
std::string TextAt(const std::vector<UINT8> &Bytes, std::size_t Offset) {
  return std::string(reinterpret_cast<const char *>(Bytes.data() + Offset),
                     strnlen(reinterpret_cast<const char *>(Bytes.data() + Offset), 32));
}

// A log the test owns, handed to the writer through its reader callback.
struct LOG_ROW {
  GAUGE_DATA_ENTRY_EX Entry;
  // FALSE marks a region still open. Entry.EndTimeStamp may hold a leftover value then, and the
  // table is expected to show 0 in its place.
  BOOLEAN Ended;
  UINT16 Kind;
};
// Global because the reader callback gets a key and no context pointer. The writer receives
// pointers into this vector, so it must not grow or shrink while FbptWrite runs.
std::vector<LOG_ROW> gRows;

// The key is the row's index, counted from 0. Past the last row it returns FALSE and leaves the
// three outputs untouched.
BOOLEAN ReadRow(UINTN Key, CONST GAUGE_DATA_ENTRY_EX **Entry, BOOLEAN *Ended, UINT16 *Kind) {
  if (Key >= gRows.size()) {
    return FALSE;
  }
  *Entry = &gRows[Key].Entry;
  *Ended = gRows[Key].Ended;
  *Kind = gRows[Key].Kind;
  return TRUE;
}

// Text shorter than 32 bytes ends in zeros, since Result starts zeroed; text of 32 or more is cut
// and has no NUL, which the writer must cope with. End is stored even when Ended is FALSE, so a
// test can plant a stale end time.
LOG_ROW Row(UINT64 Handle, const char *Token, const char *Module, UINT64 Start, UINT64 End, BOOLEAN Ended,
            UINT32 Identifier = 0, UINT16 Kind = 0) {
  LOG_ROW Result{};
  Result.Entry.Handle = Handle;
  std::memcpy(Result.Entry.Token, Token, std::min<std::size_t>(std::strlen(Token), 32));
  std::memcpy(Result.Entry.Module, Module, std::min<std::size_t>(std::strlen(Module), 32));
  Result.Entry.StartTimeStamp = Start;
  Result.Entry.EndTimeStamp = End;
  Result.Entry.Identifier = Identifier;
  Result.Ended = Ended;
  Result.Kind = Kind;
  return Result;
}

// 1 GHz: one tick is one ns, so expected times read as the ticks given.
constexpr UINT64 kGigahertz = 1000000000ULL;

// Takes RecordsInLog from gRows at the moment of the call, so fill the rows first. Sampled stays
// null from the zero initialisation, which gives a table without sampler records.
FBPT_CONTENT Content(UINT64 Frequency = kGigahertz) {
  FBPT_CONTENT Result{};
  Result.Basic = {100, 200, 300, 400, 500};
  Result.CounterFrequency = Frequency;
  Result.Capacity = 512;
  Result.RecordsInLog = gRows.size();
  Result.DroppedMarks = 7;
  Result.UnmatchedEnds = 3;
  Result.ReadRecord = ReadRow;
  return Result;
}

// Clears the shared rows on both sides of a test, so one test's log cannot turn up in the next
// one's table.
class Fbpt : public ::testing::Test {
 protected:
  void SetUp() override { gRows.clear(); }
  void TearDown() override { gRows.clear(); }
};

TEST_F(Fbpt, EmptyLogIsHeaderBasicRecordAndSummaryExactly) {
  // The 0xEE fill makes an unwritten byte visible: a field the writer skipped does not pass as
  // zero, and a write past the end shows.
  std::vector<UINT8> Table(FbptSize(4), 0xEE);
  const FBPT_CONTENT Given = Content();
  // 128 is the 8 byte table header, the 48 byte basic record and the 72 byte summary.
  ASSERT_EQ(FbptWrite(Table.data(), Table.size(), &Given), 128u);
  EXPECT_EQ(std::memcmp(Table.data(), "FBPT", 4), 0);
  EXPECT_EQ(At<UINT32>(Table, 4), 128u) << "the length ends at the summary";
  // The basic boot performance record: type 2, length 48, revision 2, then five times.
  EXPECT_EQ(At<UINT16>(Table, 8), 2u);
  EXPECT_EQ(At<UINT8>(Table, 10), 48u);
  EXPECT_EQ(At<UINT8>(Table, 11), 2u);
  // The four bytes before the times must be stored as zero; left alone they would still read 0xEE.
  EXPECT_EQ(At<UINT32>(Table, 12), 0u);
  const std::array<UINT64, 5> Times = {At<UINT64>(Table, 16), At<UINT64>(Table, 24), At<UINT64>(Table, 32),
                                       At<UINT64>(Table, 40), At<UINT64>(Table, 48)};
  EXPECT_EQ(Times, (std::array<UINT64, 5>{100, 200, 300, 400, 500}));
  // The summary, in the vendor range, naming its producer.
  EXPECT_EQ(At<UINT16>(Table, 56), 0x3A00u);
  EXPECT_EQ(At<UINT8>(Table, 58), 72u);
  EXPECT_EQ(At<UINT8>(Table, 59), 1u);
  const UINT8 Producer[16] = {0x3C, 0x0D, 0x1E, 0x5B, 0x4A, 0x8F, 0x61, 0x4E,
                              0x9A, 0x27, 0x3C, 0x51, 0xD8, 0x0E, 0x6B, 0x94};
  EXPECT_EQ(std::memcmp(Table.data() + 64, Producer, 16), 0);
  EXPECT_EQ(At<UINT64>(Table, 80), kGigahertz);
  EXPECT_EQ(At<UINT64>(Table, 88), 512u) << "capacity";
  EXPECT_EQ(At<UINT64>(Table, 96), 0u) << "records in the log";
  EXPECT_EQ(At<UINT64>(Table, 104), 0u) << "records in the table";
  EXPECT_EQ(At<UINT64>(Table, 112), 7u) << "dropped marks";
  EXPECT_EQ(At<UINT64>(Table, 120), 3u) << "unmatched ends";
  EXPECT_EQ(Table[128], 0xEE) << "nothing written past the length";
}

TEST_F(Fbpt, EachLogRecordKeepsItsFieldsInLogOrder) {
  // The first two rows share a handle and overlap in time, so they must stay separate records. The
  // third is open but carries 12345 as its end, which must not reach the table.
  gRows = {Row(0xE5E9A18, "SampleWork", "ZelmoSampleClient", 1000, 36000, TRUE, 0, 0),
           Row(0xE5E9A18, "Stage5ms", "ZelmoSampleClient", 1100, 6300, TRUE, 5, 2),
           Row(0x1234, "NeverEnded", "Loader", 50000, 12345, FALSE, 9, 3)};
  std::vector<UINT8> Table(FbptSize(4), 0xEE);
  const FBPT_CONTENT Given = Content();
  ASSERT_EQ(FbptWrite(Table.data(), Table.size(), &Given), 128u + 3 * 120);
  EXPECT_EQ(At<UINT32>(Table, 4), 128u + 3 * 120);
  EXPECT_EQ(At<UINT64>(Table, 96), 3u);
  EXPECT_EQ(At<UINT64>(Table, 104), 3u);
  struct EXPECTED {
    // Flags is 1 for a region that ended and 0 for an open one.
    UINT16 Kind, Flags;
    UINT64 Handle, Start, End;
    UINT32 Identifier;
    const char *Token, *Module;
  };
  const EXPECTED Expected[] = {{0, 1, 0xE5E9A18, 1000, 36000, 0, "SampleWork", "ZelmoSampleClient"},
                               {2, 1, 0xE5E9A18, 1100, 6300, 5, "Stage5ms", "ZelmoSampleClient"},
                               {3, 0, 0x1234, 50000, 0, 9, "NeverEnded", "Loader"}};
  for (std::size_t Index = 0; Index < 3; Index++) {
    // Records start at 128, 248 and 368.
    const std::size_t Base = 128 + Index * 120;
    SCOPED_TRACE("record " + std::to_string(Index));
    EXPECT_EQ(At<UINT16>(Table, Base), 0x3A01u);
    EXPECT_EQ(At<UINT8>(Table, Base + 2), 120u);
    EXPECT_EQ(At<UINT8>(Table, Base + 3), 1u);
    EXPECT_EQ(At<UINT16>(Table, Base + 4), Expected[Index].Kind);
    EXPECT_EQ(At<UINT16>(Table, Base + 6), Expected[Index].Flags);
    EXPECT_EQ(At<UINT64>(Table, Base + 8), Expected[Index].Handle);
    EXPECT_EQ(At<UINT64>(Table, Base + 16), Expected[Index].Start);
    EXPECT_EQ(At<UINT64>(Table, Base + 24), Expected[Index].End) << "an open region has no end";
    EXPECT_EQ(At<UINT32>(Table, Base + 32), Expected[Index].Identifier);
    EXPECT_EQ(TextAt(Table, Base + 40), Expected[Index].Token);
    EXPECT_EQ(TextAt(Table, Base + 72), Expected[Index].Module);
    // Start and End serve twice, for the raw ticks at 16 and 24 and the converted times here,
    // because at 1 GHz both are the same number. The open region's converted end is 0 too.
    EXPECT_EQ(At<UINT64>(Table, Base + 104), Expected[Index].Start) << "ticks, at 1 GHz the ns";
    EXPECT_EQ(At<UINT64>(Table, Base + 112), Expected[Index].End);
  }
}

TEST_F(Fbpt, TextFillingAllThirtyTwoBytesEndsInNulInTheTable) {
  // The token has 36 characters, of which Row keeps 32; the module has exactly 32. Neither field
  // reaches the writer with a NUL.
  gRows = {Row(1, "abcdefghijklmnopqrstuvwxyz0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 1, 2, TRUE)};
  std::vector<UINT8> Table(FbptSize(1));
  const FBPT_CONTENT Given = Content();
  ASSERT_EQ(FbptWrite(Table.data(), Table.size(), &Given), 248u);
  // A plain copy would leave '5' in this last byte. The terminator replaces it, so 31 characters
  // of text survive.
  EXPECT_EQ(Table[128 + 40 + 31], 0);
  EXPECT_EQ(Table[128 + 72 + 31], 0);
  EXPECT_EQ(TextAt(Table, 128 + 40), "abcdefghijklmnopqrstuvwxyz01234");
}

struct SIZE_ROW {
  const char *Name;
  std::size_t Size;
  std::size_t Records;
  UINT32 Length;  // 0: nothing written
  UINT64 RecordsInTable;
};

// Builds on Fbpt to get its clearing of gRows. WithParamInterface adds the parameter without a
// second ::testing::Test base, which TestWithParam would bring in.
class FbptRoom : public Fbpt, public ::testing::WithParamInterface<SIZE_ROW> {};

TEST_P(FbptRoom, LengthEndsAtTheLastRecordThatFits) {
  const SIZE_ROW &Case = GetParam();
  for (std::size_t Index = 0; Index < Case.Records; Index++) {
    gRows.push_back(Row(Index, "Token", "Module", Index * 10, Index * 10 + 5, TRUE));
  }
  // The writer is told Case.Size, 16 bytes less than the buffer holds, so a small overrun lands in
  // bytes the loop below checks rather than outside the vector.
  std::vector<UINT8> Table(Case.Size + 16, 0xEE);
  const FBPT_CONTENT Given = Content();
  EXPECT_EQ(FbptWrite(Table.data(), Case.Size, &Given), Case.Length);
  // Covers the unused room as well as the guard bytes. With Length 0 it starts at the first byte,
  // so a refused size must leave the buffer wholly untouched.
  for (std::size_t Index = Case.Length; Index < Table.size(); Index++) {
    ASSERT_EQ(Table[Index], 0xEE) << "byte " << Index << " written past the length";
  }
  // With nothing written these fields still hold the fill, so there is nothing to compare.
  if (Case.Length != 0) {
    EXPECT_EQ(At<UINT32>(Table, 4), Case.Length);
    EXPECT_EQ(At<UINT64>(Table, 96), Case.Records) << "the log's count stays the log's";
    EXPECT_EQ(At<UINT64>(Table, 104), Case.RecordsInTable);
  }
}

// Records go in whole or not at all. One byte short of the second record, the size is 367: 239
// bytes remain after the first 128, one record of 120 fits, and the length is 248. With 4096 bytes
// the log runs out first, at 488.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FbptRoom,
    ::testing::Values(SIZE_ROW{"too small for the empty table", 127, 0, 0, 0}, SIZE_ROW{"nothing at all", 0, 2, 0, 0},
                      SIZE_ROW{"room for the empty table only", 128, 2, 128, 0},
                      SIZE_ROW{"one byte short of the second record", 128 + 2 * 120 - 1, 3, 248, 1},
                      SIZE_ROW{"exactly the whole log", 128 + 3 * 120, 3, 488, 3},
                      SIZE_ROW{"room to spare", 4096, 3, 488, 3}),
    RowName());

struct TIME_ROW {
  const char *Name;
  UINT64 Ticks;
  UINT64 Frequency;
  UINT64 Nanoseconds;
};

// Needs no log, so it does without the Fbpt fixture.
class FbptTime : public ::testing::TestWithParam<TIME_ROW> {};

TEST_P(FbptTime, TicksBecomeNanosecondsSinceReset) {
  EXPECT_EQ(FbptTicksToNanoseconds(GetParam().Ticks, GetParam().Frequency), GetParam().Nanoseconds);
}

// Results are cut, not rounded: 2^63 ticks at 3 GHz are 2^63 / 3 ns, ending in 602.67 and stored
// as 602. The largest count divided by 18 ends in 200.83 and gives 200. An unknown frequency of 0
// must yield 0 instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Conversions, FbptTime,
    ::testing::Values(
        TIME_ROW{"unknown frequency gives not known", 123456, 0, 0}, TIME_ROW{"zero ticks", 0, 2447721000ULL, 0},
        TIME_ROW{"one second at 2.4 GHz", 2447721000ULL, 2447721000ULL, 1000000000ULL},
        // 87044001 ticks at 2447.721 MHz are 35561242.6 ns, cut towards 0.
        TIME_ROW{"a sample region", 87044001ULL, 2447721000ULL, 35561242ULL},
        // Past 2^64 / 10^9 ticks a plain product would wrap; 2^63 ticks at 3 GHz.
        TIME_ROW{"ticks past the product's range", 0x8000000000000000ULL, 3000000000ULL, 3074457345618258602ULL},
        TIME_ROW{"the largest count at 18 GHz", 0xFFFFFFFFFFFFFFFFULL, 18000000000ULL, 1024819115206086200ULL}),
    RowName());

TEST(Fpdt, FiftyTwoBytesPointingToTheFbptAndSummingToZero) {
  // 52 bytes are the 36 byte ACPI header and one 16 byte pointer record; the 8 after them are
  // guard bytes. FpdtWrite is given no size, so the caller must supply the full 52.
  std::vector<UINT8> Table(52 + 8, 0xEE);
  FpdtWrite(reinterpret_cast<EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE *>(Table.data()), 0x7E5C1000ULL);
  EXPECT_EQ(std::memcmp(Table.data(), "FPDT", 4), 0);
  EXPECT_EQ(At<UINT32>(Table, 4), 52u);
  EXPECT_EQ(At<UINT8>(Table, 8), 1u) << "revision";
  // The sum wraps at 256 and includes the checksum byte itself, so the writer has to compute the
  // checksum over the final contents, pointer included.
  UINT8 Sum = 0;
  for (std::size_t Index = 0; Index < 52; Index++) {
    Sum = static_cast<UINT8>(Sum + Table[Index]);
  }
  EXPECT_EQ(Sum, 0) << "checksum";
  EXPECT_EQ(At<UINT16>(Table, 36), 0u) << "the basic boot performance pointer record";
  EXPECT_EQ(At<UINT8>(Table, 38), 16u);
  EXPECT_EQ(At<UINT8>(Table, 39), 1u);
  EXPECT_EQ(At<UINT64>(Table, 44), 0x7E5C1000ULL);
  EXPECT_EQ(Table[52], 0xEE);
}

// ---- The sampler's records after the log

// The DXE core there from the start, a driver unloaded at 500 whose range another took at 600,
// and an image that no sample falls in.
void SampledBoot(FakeSampler &Sampler) {
  // The three counts below differ from one another, so a mix-up between their fields in the record
  // shows.
  Sampler.Statistics.PeriodTicks = 100000;
  Sampler.Statistics.Dropped = 2;
  Sampler.Statistics.Late = 3;
  Sampler.Statistics.Doubled = 4;
  Sampler.AddImage("DxeCore", 0x7F000000, 0x40000);
  // The last two arguments are the times of load and unload. Old and New share base and size, so
  // only the sample's time can tell whose it is.
  Sampler.AddImage("Old", 0x7E000000, 0x10000, 100, 500);
  Sampler.AddImage("Idle", 0x7D000000, 0x1000, 100);
  Sampler.AddImage("New", 0x7E000000, 0x10000, 600);
  Sampler.AddSamples(0x7F001A40, 5, 10);
  Sampler.AddSamples(0x7E000100, 2, 200);  // Old's
  Sampler.AddSamples(0x7E000100, 3, 700);  // New's, at the same address
  Sampler.AddSamples(0x1000, 1, 800);      // outside every image
}

TEST_F(Fbpt, SampledImagesFollowTheLogWithTheirCountsAndTheSamplersRecord) {
  gRows = {Row(1, "Token", "Module", 1, 2, TRUE)};
  FakeSampler Sampler;
  SampledBoot(Sampler);
  std::vector<UINT8> Table(FbptSize(4), 0xEE);
  FBPT_CONTENT Given = Content();
  FBPT_SAMPLED Sampled{};
  // Given holds a pointer to Sampled, so Sampled has to be filled before FbptWrite and outlive it.
  ASSERT_EQ(FbptTakeSampled(&Sampler.Protocol, &Sampled), EFI_SUCCESS);
  Given.Sampled = &Sampled;
  const UINT32 Length = FbptWrite(Table.data(), Table.size(), &Given);
  ASSERT_EQ(Length, 128u + 120 + 96 + 4 * 64);
  EXPECT_EQ(At<UINT32>(Table, 4), Length);
  EXPECT_EQ(At<UINT64>(Table, 104), 1u) << "the log's records alone";
  const std::size_t Base = 128 + 120;
  EXPECT_EQ(At<UINT16>(Table, Base), 0x3A02u);
  EXPECT_EQ(At<UINT8>(Table, Base + 2), 96u);
  EXPECT_EQ(At<UINT8>(Table, Base + 3), 1u);
  // The first field is 32 bits wide and is widened to fit the array. The 11 samples are 5, 2 and 3
  // inside images plus the 1 outside, which is counted again in its own field.
  const std::array<UINT64, 12> Fields = {
      At<UINT32>(Table, Base + 4),  At<UINT64>(Table, Base + 8),  At<UINT64>(Table, Base + 16),
      At<UINT64>(Table, Base + 24), At<UINT64>(Table, Base + 32), At<UINT64>(Table, Base + 40),
      At<UINT64>(Table, Base + 48), At<UINT64>(Table, Base + 56), At<UINT64>(Table, Base + 64),
      At<UINT64>(Table, Base + 72), At<UINT64>(Table, Base + 80), At<UINT64>(Table, Base + 88)};
  // Source, rate, period, samples, dropped, late, outside, not in the table, images, doubled,
  // vector, capacity.
  EXPECT_EQ(Fields,
            (std::array<UINT64, 12>{ZELMO_SAMPLER_SOURCE_HPET, 10000, 100000, 11, 2, 3, 1, 0, 4, 4, 0xD7, 65536}));
  // Images appear in the order they were added, and Idle keeps its record despite having no
  // samples.
  const struct {
    const char *Name;
    UINT64 Samples, ImageBase;
  } kImages[] = {{"DxeCore", 5, 0x7F000000}, {"Old", 2, 0x7E000000}, {"Idle", 0, 0x7D000000}, {"New", 3, 0x7E000000}};
  for (std::size_t Index = 0; Index < std::size(kImages); Index++) {
    const std::size_t Image = Base + 96 + Index * 64;
    SCOPED_TRACE(kImages[Index].Name);
    EXPECT_EQ(At<UINT16>(Table, Image), 0x3A03u);
    EXPECT_EQ(At<UINT8>(Table, Image + 2), 64u);
    EXPECT_EQ(At<UINT64>(Table, Image + 8), kImages[Index].Samples);
    EXPECT_EQ(At<UINT64>(Table, Image + 16), kImages[Index].ImageBase);
    EXPECT_EQ(At<UINT64>(Table, Image + 24), Index == 0 ? 0x40000u : Index == 2 ? 0x1000u : 0x10000u);
    EXPECT_EQ(TextAt(Table, Image + 32), kImages[Index].Name);
  }
  EXPECT_EQ(Table[Length], 0xEE) << "nothing written past the length";
}

// Where the table has room for fewer images than sampled ones, the samples of the rest are
// counted as such, never charged to another image or lost. A sampler that does not answer gives
// nothing to write, and no sampled record is written without it.
TEST_F(Fbpt, SamplesOfImagesPastTheRoomAreCountedAndARefusingSamplerWritesNone) {
  FakeSampler Sampler;
  SampledBoot(Sampler);
  // Room for the sampler's record and three of the four images, with an empty log. Idle takes a
  // place although nothing fell in it, so New is the one left out.
  std::vector<UINT8> Table(128 + 96 + 3 * 64, 0xEE);
  FBPT_CONTENT Given = Content();
  FBPT_SAMPLED Sampled{};
  ASSERT_EQ(FbptTakeSampled(&Sampler.Protocol, &Sampled), EFI_SUCCESS);
  Given.Sampled = &Sampled;
  ASSERT_EQ(FbptWrite(Table.data(), Table.size(), &Given), 128u + 96 + 3 * 64);
  EXPECT_EQ(At<UINT64>(Table, 128 + 48), 1u) << "outside every image";
  // The total still adds up: 5 and 2 in the images written, 1 outside and these 3 make 11.
  EXPECT_EQ(At<UINT64>(Table, 128 + 56), 3u) << "New's, past the room";
  EXPECT_EQ(At<UINT64>(Table, 128 + 64), 3u);

  Sampler.Refuse = true;
  EXPECT_EQ(FbptTakeSampled(&Sampler.Protocol, &Sampled), EFI_DEVICE_ERROR);
  EXPECT_EQ(FbptTakeSampled(nullptr, &Sampled), EFI_INVALID_PARAMETER);
  // Detaches the result of the earlier successful call. Without it the writer produces the plain
  // 128 byte table, however much room there is.
  Given.Sampled = nullptr;
  std::vector<UINT8> Refused(FbptSize(4), 0xEE);
  EXPECT_EQ(FbptWrite(Refused.data(), Refused.size(), &Given), 128u);
}

}  // namespace
