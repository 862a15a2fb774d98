// Checks of the report's files as the run left them in the logs' folder: marks.csv read by the
// report library's own reader, timeline.svg by xmllint, boot.json by the judge's JSON reader and
// the report's track checker (Tests/Report/check-trace-tracks.py).
#include "Checks.h"
#include "Json.h"
#include "JudgeText.h"

#include "ZelmoReportLib/Host/BootCsv.h"

#include <algorithm>
#include <map>
#include <set>

namespace ZelmoJudge {

namespace {

// A picture the report wrote, as xmllint reads it.
void ExpectWellFormed(JUDGING &Judging, const std::string &Name) {
  std::string Problems;
  const std::optional<int> Status =
      RunProgram({"xmllint", "--noout", (Judging.Run.Logs / Name).string()}, Problems, true);
  if (!Status) {
    Judging.Fail(Name + ": xmllint could not run (package libxml2-utils)");
  } else if (*Status != 0) {
    Judging.Fail(Name + " is not well-formed: " + Shown(Problems));
  }
}

constexpr std::string_view kMarksHeader = "start_us,duration_us,depth,module,token,handle,kind";

struct STAGE {
  std::string_view Token;
  std::uint64_t LengthUs;
};
constexpr STAGE kStages[] = {{"Stage5ms", 5000}, {"Stage10ms", 10000}, {"Stage20ms", 20000}};

// marks.csv with each sample's regions, its stages at depth 1 under its outer region, all ended
// (Timed: each stage within 25 % of its Stall length, since emulated time is noisy), the first
// sample's outer region in the first row, and nothing left of an older and longer file it
// replaced; timeline.svg well-formed, with that region's bar first.
void ExpectReportFiles(JUDGING &Judging, bool Timed, std::initializer_list<SAMPLE> Samples) {
  const std::optional<std::string> Marks = Judging.File("marks.csv");
  const std::optional<std::string> Svg = Judging.File("timeline.svg");
  if (!Marks || !Svg) {
    return Judging.Fail("the report left no marks.csv or no timeline.svg on its volume");
  }
  const std::string Header = WithoutCr(Marks->substr(0, Marks->find('\n')));
  if (Header != kMarksHeader) {
    Judging.Fail("marks.csv header is " + Shown(Header));
  }
  // The reader takes exactly the file the report writes: a row left of a longer, older file
  // is refused with its line.
  ZelmoBoot::BOOT Boot;
  ZelmoBoot::BOOT_CSV_ERROR Error;
  if (!ZelmoBoot::ReadBootCsv(*Marks, "marks.csv", Boot, Error)) {
    return Judging.Fail(Error.Message());
  }
  struct SEEN {
    std::uint32_t Depth;
    std::optional<std::uint64_t> DurationUs;
  };
  std::map<std::pair<std::string, std::string>, SEEN> Seen;
  std::size_t Rows = 0;
  std::string First;
  // The recorder's own records of the boot (images, starts, connects) follow the marks.
  for (const ZelmoBoot::BOOT_REGION &Region : Boot.Regions) {
    if (Region.Kind != "mark") {
      continue;
    }
    Judging.Weighed();
    if (Rows++ == 0) {
      First = Region.Module + ":" + Region.Token;
    }
    Seen[{Region.Module, Region.Token}] = {Region.Depth, Region.DurationUs};
  }
  if (Rows != 4 * Samples.size()) {
    Judging.Fail("marks.csv: " + std::to_string(Rows) + " rows instead of " + std::to_string(4 * Samples.size()));
  }
  const SAMPLE &Leading = *Samples.begin();
  if (First != std::string(Leading.Module) + ":" + std::string(Leading.Outer)) {
    Judging.Fail("marks.csv: the first row is " + First + ", not " + std::string(Leading.Module) + ":" +
                 std::string(Leading.Outer));
  }
  for (const SAMPLE &Sample : Samples) {
    const std::string Module(Sample.Module);
    const auto Outer = Seen.find({Module, std::string(Sample.Outer)});
    if (Outer == Seen.end() || Outer->second.Depth != 0 || !Outer->second.DurationUs) {
      Judging.Fail("marks.csv: " + std::string(Sample.Outer) + " of " + Module + " not an ended region at depth 0");
    }
    for (const STAGE &Stage : kStages) {
      const std::string Name = std::string(Stage.Token) + " of " + Module;
      const auto Found = Seen.find({Module, std::string(Stage.Token)});
      if (Found == Seen.end()) {
        Judging.Fail("marks.csv: " + Name + " missing");
        continue;
      }
      if (Found->second.Depth != 1) {
        Judging.Fail("marks.csv: " + Name + " at depth " + std::to_string(Found->second.Depth) + ", not 1");
      }
      if (!Found->second.DurationUs) {
        Judging.Fail("marks.csv: " + Name + " never ended");
      } else if (const std::uint64_t Took = *Found->second.DurationUs;
                 Timed && (Took * 4 < Stage.LengthUs * 3 || Took * 4 > Stage.LengthUs * 5)) {
        Judging.Fail("marks.csv: " + Name + " took " + std::to_string(Took) + " us, not within 25 % of " +
                     std::to_string(Stage.LengthUs));
      }
    }
  }
  Judging.Note("marks.csv: checked " + std::to_string(Rows) + " rows");

  ExpectWellFormed(Judging, "timeline.svg");
  const std::size_t Title = Svg->find("<title>");
  const std::size_t TitleEnd = Title == std::string::npos ? Title : Svg->find("</title>", Title);
  const std::string FirstTitle =
      TitleEnd == std::string::npos ? std::string() : Svg->substr(Title, TitleEnd + 8 - Title);
  if (!FirstTitle.starts_with("<title>" + std::string(Leading.Outer) + " (" + std::string(Leading.Module) + ") ")) {
    Judging.Fail("timeline.svg's first bar is " + Shown(FirstTitle));
  }
}

// boot.json: strict JSON, every track nesting exactly by the report's own track checker, and the
// 4 regions of each of Samples as mark events on one track of their own (the recorder's records
// of the boot have tracks of their own).
void ExpectReportTrace(JUDGING &Judging, std::size_t Samples) {
  const std::optional<std::string> Text = Judging.File("boot.json");
  if (!Text) {
    return Judging.Fail("the report left no boot.json on its volume");
  }
  JSON Trace;
  std::string Error;
  if (!ParseJson(*Text, Trace, Error)) {
    return Judging.Fail("boot.json is no JSON: " + Error);
  }
  std::string Checked;
  const std::optional<int> Status =
      RunProgram({"python3", (Judging.Run.Source / "Tests/Report/check-trace-tracks.py").string(),
                  (Judging.Run.Logs / "boot.json").string()},
                 Checked, true);
  if (!Status) {
    return Judging.Fail("boot.json: the track checker could not run (python3)");
  }
  if (*Status != 0) {
    return Judging.Fail("boot.json: " + Shown(Checked));
  }
  while (!Checked.empty() && Checked.back() == '\n') {
    Checked.pop_back();
  }
  if (!Checked.ends_with(" each nesting exactly")) {
    Judging.Fail("boot.json: the checker said " + Shown(Checked));
  }
  const JSON *Events = Trace.Member("traceEvents");
  if (Events == nullptr || Events->Array() == nullptr) {
    return Judging.Fail("boot.json: no traceEvents list");
  }
  std::size_t Marks = 0;
  std::set<std::string> Tracks;
  for (const JSON &Event : *Events->Array()) {
    const JSON *Phase = Event.Member("ph");
    const JSON *Arguments = Event.Member("args");
    const JSON *Kind = Arguments ? Arguments->Member("kind") : nullptr;
    if (Phase && Phase->String() && *Phase->String() == "X" && Kind && Kind->String() && *Kind->String() == "mark") {
      Judging.Weighed();
      Marks++;
      const JSON *Track = Event.Member("tid");
      Tracks.insert(Track ? Track->Scalar() : std::string());
    }
  }
  const std::string Got = std::to_string(Marks) + " marks on " + std::to_string(Tracks.size()) + " track";
  const std::string Wanted = std::to_string(4 * Samples) + " marks on 1 track";
  if (Got != Wanted) {
    Judging.Fail("boot.json holds " + Got + ", not " + Wanted);
  }
}

}  // namespace

void CheckReportFiles(JUDGING &Judging) { ExpectReportFiles(Judging, true, {kClient}); }
void CheckReportFilesUntimed(JUDGING &Judging) { ExpectReportFiles(Judging, false, {kClient}); }
void CheckDxeReportFiles(JUDGING &Judging) { ExpectReportFiles(Judging, true, {kDxe}); }
void CheckDemoReportFiles(JUDGING &Judging) { ExpectReportFiles(Judging, true, {kDxe, kClient}); }
void CheckReportTrace(JUDGING &Judging) { ExpectReportTrace(Judging, 1); }
void CheckDemoReportTrace(JUDGING &Judging) { ExpectReportTrace(Judging, 2); }

// What the bench wrote over the longer kept.csv, whose Delete it kept: its two rows and nothing
// of the old file.
void CheckReportDeleteWarning(JUDGING &Judging) {
  const std::optional<std::string> Kept = Judging.File("kept.csv");
  if (!Kept) {
    return Judging.Fail("no kept.csv on the volume");
  }
  Judging.Weighed();
  const std::string Expected =
      "start_us,duration_us,depth,module,token,handle,kind\r\n0,10,0,BenchModule,O,0x0000000000000000,mark\r\n2,5,1,"
      "BenchModule,I,0x0000000000000000,mark\r\n";
  if (*Kept != Expected) {
    Judging.Fail("kept.csv holds " + Shown(*Kept) + " instead of the two new rows alone");
  }
}

// The report's sampled files on the firmware image. The boot is what ran before the shell's
// session: the samples of its phases (the shell's start and the report's within it) are left out.
// The five images with the most samples hold AtaAtapiPassThruDxe and Ps2KeyboardDxe, which poll
// the ACPI PM timer, the DXE core is named, and the console's section and flame.svg are there.
void CheckSampledReportTopFive(JUDGING &Judging) {
  const std::optional<std::string> Folded = Judging.File("samples.folded");
  if (!Folded || Folded->empty()) {
    return Judging.Fail("the report left no samples.folded, or an empty one");
  }
  Judging.Weighed();
  if (!AnyLineMatches(Judging.SerialLines(), Pattern("^Where the time went, sampled: [1-9][0-9]* samples"))) {
    Judging.Fail("the report's table has no section where the time went, sampled");
  }
  ExpectWellFormed(Judging, "flame.svg");
  // "phase;image;function... COUNT": the samples of each image, the second frame.
  std::map<std::string, std::uint64_t> Samples;
  std::uint64_t Total = 0;
  for (const std::string &Line : SplitLines(*Folded, false)) {
    const std::size_t Space = Line.rfind(' ');
    const std::optional<std::uint64_t> Count =
        Space == std::string::npos ? std::nullopt : Unsigned(std::string_view(Line).substr(Space + 1));
    if (!Count) {
      Judging.Fail("samples.folded: a line without its count: " + Shown(Line));
      continue;
    }
    const std::string Stack = Line.substr(0, Space);
    const std::size_t First = Stack.find(';');
    const std::string Phase = Stack.substr(0, First);
    if (Phase == "start Shell" || Phase == "start ZelmoReport") {
      continue;
    }
    const std::size_t Second = First == std::string::npos ? First : Stack.find(';', First + 1);
    const std::string Image = First == std::string::npos ? std::string() : Stack.substr(First + 1, Second - First - 1);
    Samples[Image] += *Count;
    Total += *Count;
  }
  std::vector<std::pair<std::uint64_t, std::string>> Ranked;
  for (const auto &[Image, Count] : Samples) {
    Ranked.emplace_back(Count, Image);
  }
  std::sort(Ranked.begin(), Ranked.end(), [](const auto &Left, const auto &Right) {
    return Left.first != Right.first ? Left.first > Right.first : Left.second < Right.second;
  });
  std::string Top;
  for (std::size_t Index = 0; Index < Ranked.size() && Index < 5; Index++) {
    Top += (Top.empty() ? "" : " ") + Ranked[Index].second + " " + std::to_string(Ranked[Index].first);
  }
  Judging.Note("sampled before the shell: " + std::to_string(Total) + " samples, the most in " + Top);
  for (const std::string_view Image : {"AtaAtapiPassThruDxe", "Ps2KeyboardDxe"}) {
    bool Found = false;
    for (std::size_t Index = 0; Index < Ranked.size() && Index < 5; Index++) {
      Found = Found || Ranked[Index].second == Image;
    }
    if (!Found) {
      Judging.Fail(std::string(Image) + " is not among the five images with the most samples: " + Shown(Top));
    }
  }
  if (Samples.find("DxeCore") == Samples.end()) {
    Judging.Fail("the DXE core is not named among the sampled images");
  }
}

}  // namespace ZelmoJudge
