// The sampled counts through the hand-over and back: the recorder's writer fills an FBPT from a
// fake sampler, and zelmo-boot's reader parses it and prints the report's section of it.
#include "Feature/ZelmoPerformanceRecorderDxe/FirmwarePerformanceTableWriter.h"
#include "FakeSampler.h"
#include "RowName.h"
#include "Tools/ZelmoBoot/FpdtReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr UINT64 kFrequency = 1000000000;  // 1 GHz: a period of 100000 ticks is 100 us

// The writer's read callback. Key 0 gives one ended mark and other keys give nothing, in step with
// the RecordsInLog of 1 that Written sets.
BOOLEAN OneMark(UINTN Key, CONST GAUGE_DATA_ENTRY_EX **Entry, BOOLEAN *Ended, UINT16 *Kind) {
  // Static because its address leaves through Entry and has to outlive the call.
  static GAUGE_DATA_ENTRY_EX Mark = [] {
    GAUGE_DATA_ENTRY_EX Made{};
    std::strcpy(Made.Token, "SampleWork");
    std::strcpy(Made.Module, "ZelmoSampleClient");
    Made.StartTimeStamp = 1000;
    Made.EndTimeStamp = 2000;
    return Made;
  }();
  if (Key != 0) {
    return FALSE;
  }
  *Entry = &Mark;
  *Ended = TRUE;
  *Kind = 0;
  return TRUE;
}

// The driver's busy wait 30 samples, the DXE core 12, a driver unloaded with 2, one outside.
void Sample(FakeSampler &Sampler) {
  // At kFrequency this is 100 us a sample, the 10000 Hz of the report, so 45 samples make 4.500
  // ms.
  Sampler.Statistics.PeriodTicks = 100000;
  // Three different values, so that a swap of two counters shows. Dropped and Doubled also enter
  // the interrupts taken: 45 + 5 + 7 = 57.
  Sampler.Statistics.Dropped = 5;
  Sampler.Statistics.Late = 6;
  Sampler.Statistics.Doubled = 7;
  Sampler.AddImage("DxeCore", 0x7F000000, 0x40000);
  // Gone and AtaAtapiPassThruDxe share a base. The samples at 0x7E001A40 and 0x7E000010 lie in the
  // range of both, so their times, 100 and 20, have to decide which image is charged.
  Sampler.AddImage("Gone", 0x7E000000, 0x10000, 10, 50);
  Sampler.AddImage("AtaAtapiPassThruDxe", 0x7E000000, 0x8000, 60);
  Sampler.AddImage("Idle", 0x7D000000, 0x1000, 10);
  Sampler.AddSamples(0x7E001A40, 30, 100);
  Sampler.AddSamples(0x7F000200, 12, 100);
  Sampler.AddSamples(0x7E000010, 2, 20);
  Sampler.AddSamples(0x10, 1, 20);
}

// Size is the room the writer gets; too little makes it leave image records out.
Bytes Written(FakeSampler &Sampler, std::size_t Size = FbptSize(4)) {
  Bytes Table(Size);
  FBPT_CONTENT Content{};
  Content.CounterFrequency = kFrequency;
  Content.Capacity = 4;
  Content.RecordsInLog = 1;
  Content.ReadRecord = OneMark;
  FBPT_SAMPLED Sampled{};
  // EXPECT, because gtest's ASSERT macros need a function that returns void. Sampled has to live
  // until the write is done, since Content holds just its address.
  EXPECT_EQ(FbptTakeSampled(&Sampler.Protocol, &Sampled), EFI_SUCCESS);
  Content.Sampled = &Sampled;
  // The table is cut to the length the writer returns, so the reader sees no unused room after it.
  Table.resize(FbptWrite(Table.data(), Table.size(), &Content));
  return Table;
}

TEST(FpdtSampled, TheWritersCountsReadBackAsTheReportsSection) {
  FakeSampler Sampler;
  Sample(Sampler);
  const Bytes Table = Written(Sampler);
  ZelmoBoot::FIRMWARE_BOOT Boot;
  ZelmoBoot::FPDT_ERROR Error;
  ASSERT_TRUE(ZelmoBoot::ParseFbpt(Table, "FBPT", Boot, Error)) << Error.Message();
  ASSERT_TRUE(Boot.Sampler);
  EXPECT_EQ(Boot.Sampler->Samples, 45u);
  EXPECT_EQ(Boot.Sampler->Outside, 1u);
  EXPECT_EQ(Boot.Sampler->Source, UINT32{ZELMO_SAMPLER_SOURCE_HPET});
  // Idle has a record too, though the report gives it no row. The records keep the order of the
  // AddImage calls, which puts AtaAtapiPassThruDxe at index 2.
  ASSERT_EQ(Boot.SampledImages.size(), 4u);
  EXPECT_EQ(Boot.SampledImages[2].Name, "AtaAtapiPassThruDxe");
  EXPECT_EQ(Boot.SampledImages[2].Samples, 30u);

  const std::string Text = ZelmoBoot::RenderFirmwareBootTable(Boot);
  // Shares are cut, not rounded: 30 of 45 is 66.67 % and prints as 66.6.
  for (const char *Line : {"Where the time went, sampled: 45 samples, 4.500 ms, from an HPET comparator at 10000 Hz, "
                           "vector 0xD7\n",
                           "  AtaAtapiPassThruDxe         30   66.6 %       3.000\n",
                           "  DxeCore                     12   26.6 %       1.200\n",
                           "  Gone                         2    4.4 %       0.200\n",
                           "  outside any image            1    2.2 %       0.100\n",
                           "Samples lost with the buffer full: 5 (buffer of 65536)\n", "Periods late: 6\n",
                           "Cost: 57 interrupts taken, 7 of them second deliveries not kept\n"}) {
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
  }
  EXPECT_EQ(Text.find("  Idle"), std::string::npos) << "an image without samples is no row\n" << Text;
  EXPECT_EQ(Text.find("Hottest offsets"), std::string::npos) << "the table keeps counts alone\n" << Text;
}

TEST(FpdtSampled, ImagesPastTheTablesRoomAreSaid) {
  FakeSampler Sampler;
  Sample(Sampler);
  // Room for the log record of 120 bytes, the sampler record of 96 and two image records of 64.
  // DxeCore and Gone fill it, and the 30 samples reported are AtaAtapiPassThruDxe's, since Idle
  // has none.
  const Bytes Table = Written(Sampler, kFbptFixedSize + 120 + 96 + 2 * 64);
  ZelmoBoot::FIRMWARE_BOOT Boot;
  ZelmoBoot::FPDT_ERROR Error;
  ASSERT_TRUE(ZelmoBoot::ParseFbpt(Table, "FBPT", Boot, Error)) << Error.Message();
  EXPECT_EQ(Boot.SampledImages.size(), 2u);
  EXPECT_NE(ZelmoBoot::RenderFirmwareBootTable(Boot).find("Samples of images the table had no room for: 30\n"),
            std::string::npos);
}

// One byte changed in a good table. Offsets from 96 on fall in the first image record, DxeCore's,
// which follows the 96-byte sampler record.
struct DAMAGE_ROW {
  const char *Name;
  std::size_t Offset;  // from the sampler record
  std::uint8_t Value;
  const char *Message;
};

class FpdtSampledDamage : public ::testing::TestWithParam<DAMAGE_ROW> {};

TEST_P(FpdtSampledDamage, IsRefusedWithWhatIsWrong) {
  FakeSampler Sampler;
  Sample(Sampler);
  Bytes Table = Written(Sampler);
  // The mark's log record, 120 bytes, stands between the fixed part and the sampler record.
  Table[kFbptFixedSize + 120 + GetParam().Offset] = GetParam().Value;
  ZelmoBoot::FIRMWARE_BOOT Boot;
  ZelmoBoot::FPDT_ERROR Error;
  ASSERT_FALSE(ZelmoBoot::ParseFbpt(Table, "FBPT", Boot, Error));
  EXPECT_NE(Error.Message().find(GetParam().Message), std::string::npos) << Error.Message();
}

// The counts must agree: 12 + 2 + 30 + 0 in the images and 1 outside are 45. A total of 46, or
// DxeCore's 12 turned into 3, breaks the sum. Each value replaces the low byte of its
// little-endian field, which is enough for numbers this small.
INSTANTIATE_TEST_SUITE_P(
    Tables, FpdtSampledDamage,
    ::testing::Values(DAMAGE_ROW{"a sampler record of another length", 2, 80, "the recorder's sampler record's length"},
                      DAMAGE_ROW{"an image record of another length", 96 + 2, 56, "sampled image record's length is"},
                      DAMAGE_ROW{"more samples than were charged", 24, 46, "its images and those outside them"},
                      DAMAGE_ROW{"an image's count changed", 96 + 8, 3, "its images and those outside them"},
                      DAMAGE_ROW{"more images than the table holds", 64, 5, "counts 5 images, the table holds 4"}),
    RowName());

}  // namespace
