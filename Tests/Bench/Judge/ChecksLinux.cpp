// Checks of what Linux read back in the initramfs: zelmo-boot read's output on the console,
// each line under its prefix (ZELMO-LINUX, ZELMO-READ, ZELMO-READ-ERR, ZELMO-CSV).
#include "Checks.h"
#include "JudgeText.h"

#include "ZelmoReportLib/Host/BootCsv.h"

#include <cmath>
#include <sstream>

namespace ZelmoJudge {

namespace {

std::vector<std::string> LinuxLines(JUDGING &Judging, std::string_view Prefix) {
  std::vector<std::string> Lines;
  const std::string Start = std::string(Prefix) + ": ";
  for (const std::string &Line : Judging.ConsoleLines()) {
    if (Line.starts_with(Start)) {
      Lines.push_back(WithoutCr(std::string_view(Line).substr(Start.size())));
    }
  }
  return Lines;
}

std::string Joined(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += (Text.empty() ? "" : "\n") + Line;
  }
  return Text;
}

// Linux names a second table of a signature FPDT2 and so on: exactly one FPDT, whoever made it.
void ExpectOneFpdt(JUDGING &Judging) {
  Judging.Weighed();
  std::size_t Tables = 0;
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-LINUX")) {
    if (Line.starts_with("tables ")) {
      for (const std::string &Table : Words(std::string_view(Line).substr(7))) {
        Tables += Table.starts_with("FPDT") ? 1 : 0;
      }
    }
  }
  if (Tables != 1) {
    Judging.Fail("Linux lists " + std::to_string(Tables) + " FPDTs among its ACPI tables, not one");
  }
}

std::string ReadStatus(JUDGING &Judging) {
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-LINUX")) {
    if (Line.starts_with("read status ")) {
      return Line.substr(12);
    }
  }
  return {};
}

// The basic record's times as read printed them: ResetEnd, the OS loader's load and start, and
// ExitBootServices' entry and exit.
std::vector<std::string> BasicTimes(JUDGING &Judging) {
  std::vector<std::string> Times;
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-READ")) {
    const std::vector<std::string> Fields = Words(Line);
    if (Fields.size() >= 2 &&
        (Fields[0] == "ResetEnd" || Fields[0].starts_with("OsLoader") || Fields[0].starts_with("ExitBootServices"))) {
      Times.push_back(Fields[1]);
    }
  }
  return Times;
}

std::string Spaced(const std::vector<std::string> &Words) {
  std::string Text;
  for (const std::string &Word : Words) {
    Text += Word + " ";
  }
  return Text;
}

// "counter at 2003.164 MHz" in any of Lines: the figure, or nothing.
std::optional<double> Frequency(std::span<const std::string> Lines, const std::string &Expression) {
  const std::regex Counter = Pattern(Expression);
  for (const std::string &Line : Lines) {
    std::smatch Match;
    if (std::regex_search(Line, Match, Counter)) {
      return std::stod(Match.str(1));
    }
  }
  return std::nullopt;
}

std::string Number(double Value) {
  std::ostringstream Text;
  Text << Value;
  return Text.str();
}

}  // namespace

// The basic record: every time known and in the order of the boot, and ExitBootServices after
// the kernel's start.
void CheckLinuxBasicRecord(JUDGING &Judging) {
  ExpectOneFpdt(Judging);
  if (ReadStatus(Judging) != "0") {
    return Judging.Fail("zelmo-boot read exited with '" + ReadStatus(Judging) +
                        "': " + Joined(LinuxLines(Judging, "ZELMO-READ-ERR")));
  }
  const std::vector<std::string> Times = BasicTimes(Judging);
  std::vector<std::uint64_t> Values;
  for (const std::string &Time : Times) {
    if (const std::optional<std::uint64_t> Value = Unsigned(Time)) {
      Values.push_back(*Value);
    }
  }
  if (Times.size() != 5 || Values.size() != 5) {
    return Judging.Fail("the basic record's five times are not all in read's output: '" + Spaced(Times) + "'");
  }
  const std::uint64_t Reset = Values[0], Load = Values[1], Start = Values[2], Entry = Values[3], Exit = Values[4];
  if (Reset == 0 || Load == 0) {
    Judging.Fail("ResetEnd (" + Times[0] + ") or OsLoaderLoadImageStart (" + Times[1] + ") not known");
  }
  if (!(Reset <= Load && Load <= Start && Start < Entry && Entry <= Exit)) {
    Judging.Fail("the basic record's times are out of order: " + Spaced(Times));
  }
}

// Every region of the report's marks.csv (the firmware's report) among read's, with its module,
// token and depth, and its start and duration the same once the counter frequencies are allowed
// for: the report measures its own against Stall(50 ms), the recorder its own at its start, and
// each gives whole microseconds of the same ticks, hence the 2 us of rounding. Both frequencies
// are printed cut to whole kHz, so each is taken half a kHz up and is known to half a kHz: that
// is a few microseconds more at seconds into the boot, which the check allows for row by row.
void CheckLinuxSameRegions(JUDGING &Judging) {
  if (ReadStatus(Judging) != "0") {
    return Judging.Fail("zelmo-boot read exited with '" + ReadStatus(Judging) + "'");
  }
  const std::optional<double> Firmware =
      Frequency(Judging.ConsoleLines(), "counter at ([0-9.]+) MHz \\(measured against Stall\\(50 ms\\)\\)");
  const std::optional<double> Linux = Frequency(LinuxLines(Judging, "ZELMO-READ"), "counter at ([0-9.]+) MHz");
  if (!Firmware || !Linux) {
    return Judging.Fail("no counter frequency from the report or read");
  }
  const std::optional<std::string> Marks = Judging.File("marks.csv");
  if (!Marks) {
    return Judging.Fail("the report left no marks.csv on its volume");
  }
  ZelmoBoot::BOOT Report;
  ZelmoBoot::BOOT Read;
  ZelmoBoot::BOOT_CSV_ERROR Error;
  if (!ZelmoBoot::ReadBootCsv(*Marks, "marks.csv", Report, Error)) {
    return Judging.Fail(Error.Message());
  }
  std::string ReadCsv;
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-CSV")) {
    ReadCsv += Line + "\r\n";
  }
  if (!ZelmoBoot::ReadBootCsv(ReadCsv, "read's marks.csv", Read, Error)) {
    return Judging.Fail(Error.Message());
  }
  // Marks only, each from its file's first mark: the report counts from its first record of any
  // kind, read from the first of the records it was handed.
  struct ROW {
    std::string Key;
    std::int64_t Start;
    std::optional<std::uint64_t> Duration;
    bool Taken = false;
    std::int64_t ReadStart = 0;
    std::optional<std::uint64_t> ReadDuration;
  };
  std::vector<ROW> Rows;
  std::optional<std::int64_t> ReportBase;
  for (const ZelmoBoot::BOOT_REGION &Region : Report.Regions) {
    if (Region.Kind == "mark") {
      if (!ReportBase) {
        ReportBase = static_cast<std::int64_t>(Region.StartUs);
      }
      Rows.push_back({std::to_string(Region.Depth) + "," + Region.Module + "," + Region.Token,
                      static_cast<std::int64_t>(Region.StartUs) - *ReportBase, Region.DurationUs, false, 0,
                      std::nullopt});
    }
  }
  if (Rows.empty()) {
    return Judging.Fail("the report wrote no regions");
  }
  std::optional<std::int64_t> ReadBase;
  for (const ZelmoBoot::BOOT_REGION &Region : Read.Regions) {
    if (Region.Kind != "mark") {
      continue;
    }
    if (!ReadBase) {
      ReadBase = static_cast<std::int64_t>(Region.StartUs);
    }
    const std::string Key = std::to_string(Region.Depth) + "," + Region.Module + "," + Region.Token;
    for (ROW &Row : Rows) {
      if (!Row.Taken && Row.Key == Key) {
        Row.Taken = true;
        Row.ReadStart = static_cast<std::int64_t>(Region.StartUs) - *ReadBase;
        Row.ReadDuration = Region.DurationUs;
        break;
      }
    }
  }
  const double Ratio = (*Linux + 0.0005) / (*Firmware + 0.0005);
  const double Spread = 0.0005 / (*Linux + 0.0005) + 0.0005 / (*Firmware + 0.0005);
  for (const ROW &Row : Rows) {
    Judging.Weighed();
    if (!Row.Taken) {
      return Judging.Fail("the report's region " + Row.Key + " is not in read's");
    }
    const double Start = static_cast<double>(Row.ReadStart) * Ratio;
    const double Duration = static_cast<double>(Row.ReadDuration.value_or(0)) * Ratio;
    const double Length = static_cast<double>(Row.Duration.value_or(0));
    const double ReportStart = static_cast<double>(Row.Start);
    if (std::fabs(Start - ReportStart) > 2 + Start * Spread ||
        Row.Duration.has_value() != Row.ReadDuration.has_value() ||
        std::fabs(Duration - Length) > 2 + Duration * Spread) {
      auto Text = [](const std::optional<std::uint64_t> &Value) { return Value ? std::to_string(*Value) : ""; };
      return Judging.Fail("region " + Row.Key + ": the report says " + std::to_string(Row.Start) + "+" +
                          Text(Row.Duration) + " us, read " + std::to_string(Row.ReadStart) + "+" +
                          Text(Row.ReadDuration) + " us");
    }
  }
  Judging.Note("linux-same-regions: " + std::to_string(Rows.size()) + " regions the same, counters at " +
               Number(*Firmware) + " and " + Number(*Linux) + " MHz");
}

// The firmware's own FPDT reaches Linux as it was made, and read finds nothing of ours in it.
void CheckLinuxOwnFpdtUntouched(JUDGING &Judging) {
  ExpectOneFpdt(Judging);
  if (ReadStatus(Judging) != "1") {
    Judging.Fail("zelmo-boot read exited with '" + ReadStatus(Judging) + "', not 1");
  }
  const std::vector<std::string> Errors = LinuxLines(Judging, "ZELMO-READ-ERR");
  if (!Contains(Joined(Errors), "the FBPT holds none of our records")) {
    Judging.Fail("read did not say the table holds none of our records: " + Joined(Errors));
  }
  const std::string Times = Spaced(BasicTimes(Judging));
  if (Times != "1111 2222 3333 4444 5555 ") {
    Judging.Fail("the firmware's own basic record changed: '" + Times + "'");
  }
  std::size_t Installed = 0;
  for (const std::string &Line : Judging.ConsoleLines()) {
    Installed += Contains(Line, "ZelmoOwnFpdt: installed an FPDT of its own") ? 1 : 0;
  }
  if (Installed != 1) {
    Judging.Fail("the bench's own FPDT was not installed before the recorder");
  }
}

}  // namespace ZelmoJudge
