// A boot through marks.csv and back: seeded random logs (equal starts, regions of no length,
// regions never ended and regions that ended before their start, overlaps) rendered by the
// report, read back by zelmo-boot, and rendered again through the tool give the report's table
// and trace byte for byte. marks.csv leaves both kinds of missing end empty, so this holds the
// tool's reading of the report's order and depths, against the report's own tree.
#include "ZelmoReportLib/ReportRender.h"
#include "ZelmoReportLib/Host/BootCsv.h"
#include "ZelmoReportLib/Host/BootReport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ZelmoBoot;

void Append(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  static_cast<std::string *>(Context)->append(Text, Length);
}

std::vector<GAUGE_DATA_ENTRY> RandomLog(std::mt19937_64 &Random) {
  std::vector<GAUGE_DATA_ENTRY> Records(1 + Random() % 40);
  for (GAUGE_DATA_ENTRY &Record : Records) {
    Record = {};
    Record.Handle = Random() % 3;
    std::strcpy(Record.Module, std::string(1, static_cast<char>('A' + Random() % 3)).c_str());
    std::strcpy(Record.Token, ("T" + std::to_string(Random() % 6)).c_str());
    // Starts on a coarse grid, so that many coincide.
    Record.StartTimeStamp = 1000 + 10 * (Random() % 20);
    const unsigned Kind = Random() % 20;
    if (Kind < 3) {
      Record.EndTimeStamp = 0;  // never ended
    } else if (Kind < 6) {
      Record.EndTimeStamp = Record.StartTimeStamp - 1 - Random() % 500;  // before its start
    } else {
      static constexpr UINT64 kLengths[] = {0, 5, 10, 50, 100};
      Record.EndTimeStamp = Record.StartTimeStamp + (Kind < 12 ? kLengths[Random() % 5] : Random() % 200);
    }
  }
  return Records;
}

struct RENDERED {
  std::string Csv;
  std::string Table;
  std::string Trace;
  std::vector<REPORT_REGION> Regions;
};

RENDERED Render(const std::vector<GAUGE_DATA_ENTRY> &Records) {
  RENDERED Out;
  Out.Regions.resize(Records.size());
  std::vector<REPORT_MODULE> Modules(Records.size());
  REPORT Report{};
  EXPECT_EQ(ReportBuild(Report, Records.data(), Records.size(), Out.Regions.data(), Modules.data(), 1000000, {}),
            EFI_SUCCESS);
  ReportRenderCsv(Report, REPORT_SINK{Append, &Out.Csv});
  ReportRenderTable(Report, "microseconds from marks.csv", REPORT_SINK{Append, &Out.Table});
  ReportRenderTrace(Report, REPORT_SINK{Append, &Out.Trace});
  return Out;
}

// In the report's tree: a region that ended before its start, that every region after it
// descends from, and whose every ancestor never ended (or is read so), would sit in the same
// place, in the same order, had it never ended. marks.csv then cannot say which it was.
bool Undecidable(const std::vector<REPORT_REGION> &Regions, const std::vector<bool> &ReadAsNever, std::size_t Index) {
  if (Regions[Index].State != REGION_STATE::EndBeforeStart) {
    return false;
  }
  for (std::size_t Later = Index + 1; Later < Regions.size(); Later++) {
    UINT32 Up = Regions[Later].Parent;
    while (Up != kReportNoParent && Up != Index) {
      Up = Regions[Up].Parent;
    }
    if (Up != Index) {
      return false;
    }
  }
  for (UINT32 Up = Regions[Index].Parent; Up != kReportNoParent; Up = Regions[Up].Parent) {
    if (Regions[Up].State != REGION_STATE::NeverEnded && !ReadAsNever[Up]) {
      return false;
    }
  }
  return true;
}

TEST(BootRoundTrip, TheReportsTableAndTraceComeBackThroughMarksCsv) {
  std::mt19937_64 Random(19);
  std::size_t Decided = 0;
  std::size_t Undecided = 0;
  for (int Log = 0; Log < 2000 && !HasFailure(); Log++) {
    SCOPED_TRACE(Log);
    const std::vector<GAUGE_DATA_ENTRY> Records = RandomLog(Random);
    const RENDERED Original = Render(Records);

    // What the tool must give: the report's own over the records in the file's order (their keys
    // are all a file keeps of the log's), with the undecidable regions never ended.
    std::vector<GAUGE_DATA_ENTRY> InFileOrder;
    std::vector<bool> ReadAsNever(Original.Regions.size(), false);
    for (std::size_t Index = 0; Index < Original.Regions.size(); Index++) {
      InFileOrder.push_back(*Original.Regions[Index].Record);
      if (Undecidable(Original.Regions, ReadAsNever, Index)) {
        InFileOrder.back().EndTimeStamp = 0;
        ReadAsNever[Index] = true;
        Undecided++;
      } else {
        Decided += Original.Regions[Index].State == REGION_STATE::EndBeforeStart;
      }
    }
    const RENDERED Wanted = Render(InFileOrder);
    ASSERT_EQ(Wanted.Csv, Original.Csv) << "the two readings differ in marks.csv";

    BOOT Boot;
    BOOT_CSV_ERROR Error;
    ASSERT_TRUE(ReadBootCsv(Original.Csv, "log.csv", Boot, Error)) << Error.Message();
    EXPECT_EQ(RenderBootView(Boot, BOOT_FILTER{}, false).Table, Wanted.Table) << Original.Csv;
    EXPECT_EQ(RenderBootTrace(Boot), Wanted.Trace) << Original.Csv;
  }
  // The logs hold both kinds, many of them.
  EXPECT_GT(Decided, 1000u);
  EXPECT_GT(Undecided, 50u);
}

}  // namespace
