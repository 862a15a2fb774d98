// A boot through marks.csv and back: seeded random logs of every kind of record (equal starts,
// regions of no length, regions never ended and regions that ended before their start, overlaps)
// rendered by the report, read back by zelmo-boot, and rendered again through the tool give the
// report's table, picture and trace byte for byte. marks.csv leaves both kinds of missing end
// empty, so this holds the tool's reading of the report's order and depths, against the report's
// own tree of each kind.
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

struct LOG {
  std::vector<GAUGE_DATA_ENTRY> Records;
  std::vector<REPORT_KIND> Kinds;
};

LOG RandomLog(std::mt19937_64 &Random) {
  LOG Log;
  Log.Records.resize(1 + Random() % 40);
  for (GAUGE_DATA_ENTRY &Record : Log.Records) {
    Record = {};
    Record.Handle = Random() % 3;
    std::strcpy(Record.Module, std::string(1, static_cast<char>('A' + Random() % 3)).c_str());
    std::strcpy(Record.Token, ("T" + std::to_string(Random() % 6)).c_str());
    // Starts on a coarse grid, so that many coincide.
    Record.StartTimeStamp = 1000 + 10 * (Random() % 20);
    // Half the records marks, the rest spread over the recorder's kinds.
    const REPORT_KIND Kind = Random() % 2 == 0 ? REPORT_KIND::Mark : static_cast<REPORT_KIND>(1 + Random() % 3);
    Log.Kinds.push_back(Kind);
    const unsigned End = Random() % 20;
    if (Kind == REPORT_KIND::ImageLoaded) {
      Record.EndTimeStamp = Record.StartTimeStamp;  // a point in time, as the recorder stamps it
    } else if (End < 3) {
      Record.EndTimeStamp = 0;  // never ended
    } else if (End < 6) {
      Record.EndTimeStamp = Record.StartTimeStamp - 1 - Random() % 500;  // before its start
    } else {
      static constexpr UINT64 kLengths[] = {0, 5, 10, 50, 100};
      Record.EndTimeStamp = Record.StartTimeStamp + (End < 12 ? kLengths[Random() % 5] : Random() % 200);
    }
  }
  return Log;
}

struct RENDERED {
  std::string Csv;
  std::string Table;
  std::string Svg;
  std::string Trace;
  std::vector<REPORT_REGION> Regions;
};

RENDERED Render(const LOG &Log) {
  RENDERED Out;
  Out.Regions.resize(Log.Records.size());
  std::vector<REPORT_MODULE> Modules(Log.Records.size());
  REPORT Report{};
  EXPECT_EQ(ReportBuild(Report, Log.Records.data(), Log.Records.size(), Out.Regions.data(), Modules.data(), 1000000, {},
                        Log.Kinds.data()),
            EFI_SUCCESS);
  ReportRenderCsv(Report, REPORT_SINK{Append, &Out.Csv});
  ReportRenderTable(Report, "microseconds from marks.csv", REPORT_SINK{Append, &Out.Table});
  ReportRenderSvg(Report, REPORT_SINK{Append, &Out.Svg});
  ReportRenderTrace(Report, REPORT_SINK{Append, &Out.Trace});
  return Out;
}

// In the report's tree: a region that ended before its start, that every region of its kind after
// it descends from, and whose every ancestor never ended (or is read so), would sit in the same
// place, in the same order, had it never ended. marks.csv then cannot say which it was.
bool Undecidable(const std::vector<REPORT_REGION> &Regions, const std::vector<bool> &ReadAsNever, std::size_t Index) {
  if (Regions[Index].State != REGION_STATE::EndBeforeStart) {
    return false;
  }
  for (std::size_t Later = Index + 1; Later < Regions.size() && Regions[Later].Kind == Regions[Index].Kind; Later++) {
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
  for (int Trial = 0; Trial < 2000 && !HasFailure(); Trial++) {
    SCOPED_TRACE(Trial);
    const LOG Log = RandomLog(Random);
    const RENDERED Original = Render(Log);

    // What the tool must give: the report's own over the records in the file's order (their keys
    // are all a file keeps of the log's), with the undecidable regions never ended.
    LOG InFileOrder;
    std::vector<bool> ReadAsNever(Original.Regions.size(), false);
    for (std::size_t Index = 0; Index < Original.Regions.size(); Index++) {
      InFileOrder.Records.push_back(*Original.Regions[Index].Record);
      InFileOrder.Kinds.push_back(Original.Regions[Index].Kind);
      if (Undecidable(Original.Regions, ReadAsNever, Index)) {
        InFileOrder.Records.back().EndTimeStamp = 0;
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
    const BOOT_VIEW View = RenderBootView(Boot, BOOT_FILTER{}, true);
    EXPECT_EQ(View.Table, Wanted.Table) << Original.Csv;
    EXPECT_EQ(View.Svg, Wanted.Svg) << Original.Csv;
    EXPECT_EQ(RenderBootTrace(Boot), Wanted.Trace) << Original.Csv;
  }
  // The logs hold both kinds, many of them.
  EXPECT_GT(Decided, 1000u);
  EXPECT_GT(Undecided, 50u);
}

}  // namespace
