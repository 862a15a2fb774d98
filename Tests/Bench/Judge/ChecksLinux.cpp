// Checks of what Linux read back in the initramfs: zelmo-boot read's and metrics' output on the
// console, each line under its prefix (ZELMO-LINUX, ZELMO-READ, ZELMO-READ-ERR, ZELMO-CSV,
// ZELMO-METRICS, ZELMO-METRICS-ERR), and the FBPT's StartImage records in hex (ZELMO-FBPT-START).
#include "Checks.h"
#include "JudgeText.h"

#include "BootMetrics.h"
#include "ZelmoReportLib/Host/BootCsv.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace ZelmoJudge {

namespace {

// The initramfs's lines under Prefix: in the shell session's console, or where no shell ran (a
// boot loader started the kernel), in the serial log.
std::vector<std::string> LinuxLines(JUDGING &Judging, std::string_view Prefix) {
  std::vector<std::string> Lines;
  const std::string Start = std::string(Prefix) + ": ";
  const std::span<const std::string> Output =
      Judging.Run.Shell ? Judging.ConsoleLines() : std::span<const std::string>(Judging.SerialLines());
  for (const std::string &Line : Output) {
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

// The exit status the init printed for zelmo-boot's Command (read, metrics), or nothing.
std::string ExitStatus(JUDGING &Judging, std::string_view Command) {
  const std::string Start = std::string(Command) + " status ";
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-LINUX")) {
    if (Line.starts_with(Start)) {
      return Line.substr(Start.size());
    }
  }
  return {};
}

std::string ReadStatus(JUDGING &Judging) { return ExitStatus(Judging, "read"); }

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

// The marks.csv read wrote in the guest, as the report's reader takes it.
bool ReadCsvOfRead(JUDGING &Judging, ZelmoBoot::BOOT &Read, ZelmoBoot::BOOT_CSV_ERROR &Error) {
  std::string Csv;
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-CSV")) {
    Csv += Line + "\r\n";
  }
  return ZelmoBoot::ReadBootCsv(Csv, "read's marks.csv", Read, Error);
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

// zelmo-boot metrics' samples, each series (its name and labels) with its value as written. The
// series ends at the first space outside a label value's quotes (the firmware's identity has
// spaces in its values).
std::map<std::string, std::string> MetricSamples(JUDGING &Judging) {
  std::map<std::string, std::string> Samples;
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-METRICS")) {
    if (Line.starts_with('#')) {
      continue;
    }
    bool Quoted = false;
    std::size_t End = 0;
    for (; End < Line.size() && (Quoted || Line[End] != ' '); End++) {
      if (Quoted && Line[End] == '\\') {
        End++;
      } else if (Line[End] == '"') {
        Quoted = !Quoted;
      }
    }
    const std::vector<std::string> Value = Words(std::string_view(Line).substr(std::min(End, Line.size())));
    Samples[Line.substr(0, End)] = Value.empty() ? std::string() : Value.front();
  }
  return Samples;
}

// Count / PerSecond seconds with Digits decimals, as the metrics write a time of ns or us.
std::string Seconds(std::uint64_t Count, std::uint64_t PerSecond, int Digits) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%" PRIu64 ".%0*" PRIu64, Count / PerSecond, Digits, Count % PerSecond);
  return Text;
}

// One series of the metrics with the value read's output gives it.
void ExpectMetric(JUDGING &Judging, const std::map<std::string, std::string> &Samples, const std::string &Series,
                  const std::string &Value) {
  Judging.Weighed();
  const auto Found = Samples.find(Series);
  if (Found == Samples.end()) {
    Judging.Fail("the metrics differ from read's: " + Series + " missing");
  } else if (Found->second != Value) {
    Judging.Fail("the metrics differ from read's: " + Series + " " + Found->second + " not " + Value);
  }
}

constexpr std::string_view kRegionSeries = "zelmo_boot_region_seconds{";

// The metrics the guest wrote of the boot that read found: the exit status and reason read's own
// status implies, the basic record's phases to the ns of read's times, and with our records the
// recorder's counts as read's summary line gives them and each region's duration the
// microseconds of read's marks.csv for that module, token and occurrence; without them, none of
// those series.
void ExpectLinuxMetrics(JUDGING &Judging, std::string_view WantStatus, std::string_view Reason) {
  Judging.Weighed();
  const std::string Status = ExitStatus(Judging, "metrics");
  if (Status != WantStatus) {
    return Judging.Fail("zelmo-boot metrics exited with '" + Status + "', not " + std::string(WantStatus) + ": " +
                        Joined(LinuxLines(Judging, "ZELMO-METRICS-ERR")));
  }
  const std::map<std::string, std::string> Samples = MetricSamples(Judging);
  auto Expect = [&](const std::string &Series, const std::string &Value) {
    ExpectMetric(Judging, Samples, Series, Value);
  };
  const bool Found = Reason == "found";
  Expect("zelmo_boot_records_present{reason=\"" + std::string(Reason) + "\"}", Found ? "1" : "0");

  std::map<std::string, std::uint64_t, std::less<>> Basic;
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-READ")) {
    const std::vector<std::string> Fields = Words(Line);
    if (Fields.size() >= 2 && Unsigned(Fields[1])) {
      Basic.emplace(Fields[0], *Unsigned(Fields[1]));
    }
  }
  const char *const Phases[] = {"ResetEnd", "OsLoaderLoadImageStart", "OsLoaderStartImageStart",
                                "ExitBootServicesExit"};
  for (const char *Phase : Phases) {
    if (!Basic.contains(Phase)) {
      return Judging.Fail(std::string("read printed no ") + Phase + " to weigh the metrics against");
    }
  }
  const std::uint64_t Start = Basic["OsLoaderStartImageStart"], Exit = Basic["ExitBootServicesExit"];
  if (Exit < Start) {
    return Judging.Fail("read's ExitBootServicesExit comes before its OsLoaderStartImageStart");
  }
  Expect("zelmo_boot_reset_end_seconds", Seconds(Basic["ResetEnd"], 1000000000, 9));
  Expect("zelmo_boot_loader_load_start_seconds", Seconds(Basic["OsLoaderLoadImageStart"], 1000000000, 9));
  Expect("zelmo_boot_firmware_seconds", Seconds(Start, 1000000000, 9));
  Expect("zelmo_boot_loader_seconds", Seconds(Exit - Start, 1000000000, 9));

  std::vector<std::string> Shown;
  for (const auto &[Series, Value] : Samples) {
    if (Series.starts_with(kRegionSeries)) {
      Shown.push_back(Series);
    }
  }
  if (!Found) {
    std::vector<std::string> Ours = Shown;
    if (Samples.contains("zelmo_boot_marks")) {
      Ours.insert(Ours.begin(), "zelmo_boot_marks");
    }
    if (!Ours.empty()) {
      Judging.Fail("the metrics give the recorder's series without its records: " + Spaced(Ours));
    }
    return;
  }

  const std::regex Summary = Pattern(
      "^Recorder's records: [0-9]+ of ([0-9]+) in the log \\(capacity ([0-9]+)\\), dropped marks ([0-9]+), "
      "unmatched ends ([0-9]+)");
  std::optional<std::smatch> Counts;
  std::size_t Images = 0, Connects = 0;
  const std::vector<std::string> ReadLines = LinuxLines(Judging, "ZELMO-READ");
  for (const std::string &Line : ReadLines) {
    std::smatch Match;
    if (!Counts && std::regex_search(Line, Match, Summary)) {
      Counts = Match;
    }
    Images += Line.starts_with("  LoadImage ") ? 1 : 0;
    Connects += Line.starts_with("  ConnectController ") ? 1 : 0;
  }
  if (!Counts) {
    return Judging.Fail("read printed no summary of the recorder's records");
  }
  Expect("zelmo_boot_log_records", Counts->str(1));
  Expect("zelmo_boot_log_capacity", Counts->str(2));
  Expect("zelmo_boot_dropped_records", Counts->str(3));
  Expect("zelmo_boot_unmatched_ends", Counts->str(4));
  Expect("zelmo_boot_images", std::to_string(Images));
  Expect("zelmo_boot_connects", std::to_string(Connects));

  ZelmoBoot::BOOT Read;
  ZelmoBoot::BOOT_CSV_ERROR Error;
  if (!ReadCsvOfRead(Judging, Read, Error)) {
    return Judging.Fail(Error.Message());
  }
  std::size_t Marks = 0;
  std::map<std::string, std::size_t> Occurrences;
  std::map<std::string, std::string> Durations;
  for (const ZelmoBoot::BOOT_REGION &Region : Read.Regions) {
    if (Region.Kind != "mark") {
      continue;
    }
    Marks++;
    if (!Region.DurationUs) {
      continue;
    }
    const std::size_t Occurrence = ++Occurrences[Region.Module + '\0' + Region.Token];
    Durations[std::string(kRegionSeries) + "module=\"" + Region.Module + "\",token=\"" + Region.Token +
              "\",occurrence=\"" + std::to_string(Occurrence) + "\"}"] = Seconds(*Region.DurationUs, 1000000, 6);
  }
  Expect("zelmo_boot_marks", std::to_string(Marks));
  Expect("zelmo_boot_regions", std::to_string(Durations.size()));
  for (const std::string &Series : Shown) {
    const auto Duration = Durations.find(Series);
    if (Duration == Durations.end()) {
      Judging.Fail("the metrics differ from read's: " + Series + " is no region of read's");
    } else if (Duration->second != Samples.at(Series)) {
      Judging.Fail("the metrics differ from read's: " + Series + " " + Samples.at(Series) + " not " + Duration->second);
    }
  }
  // zelmo-boot metrics runs in the guest with its default --top.
  const std::size_t Wanted = std::min(Durations.size(), ZelmoBoot::kMetricsDefaultTopRegions);
  if (Shown.size() != Wanted) {
    Judging.Fail("the metrics show " + std::to_string(Shown.size()) + " regions of " +
                 std::to_string(Durations.size()) + ", not " + std::to_string(Wanted));
  }
}

constexpr std::string_view kImageSeries = "zelmo_boot_image_sampled_seconds{image=\"";

// The sampler's series against read's sampled section: its counts as the section's lines give
// them, and each image row of its table (ms to the microsecond) an image series of that name and
// time. The metrics rank as the table does but show more images (--top, 20, against the table's
// 15), so those past the table's rows have no more time than its last; without a section, no
// sampler series at all.
void ExpectSampledMetrics(JUDGING &Judging) {
  Judging.Weighed();
  const std::map<std::string, std::string> Samples = MetricSamples(Judging);
  std::multiset<std::pair<std::string, std::string>> Shown;  // image name, as escaped, and seconds
  for (const auto &[Series, Value] : Samples) {
    if (Series.starts_with(kImageSeries)) {
      const std::size_t End = Series.find("\",occurrence=\"");
      Shown.emplace(Series.substr(kImageSeries.size(), End == std::string::npos ? 0 : End - kImageSeries.size()),
                    Value);
    }
  }
  const std::regex Head =
      Pattern("^Where the time went, sampled: ([0-9]+) samples?, [0-9.]+ ms, from (an HPET comparator|the 8254's)");
  const std::regex Row = Pattern("^  ([^ ]+) +([0-9]+) +[0-9]+\\.[0-9] % +([0-9]+)\\.([0-9]{3})$");
  const std::regex Others = Pattern("^  ([0-9]+) other images? +[0-9]+ ");
  std::map<std::string, std::string> Counts;
  std::vector<std::pair<std::string, std::string>> Rows;
  std::uint64_t Images = 0;
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-READ")) {
    std::smatch Match;
    if (Counts.empty() && std::regex_search(Line, Match, Head)) {
      Counts["zelmo_boot_sampler_samples"] = Match.str(1);
      Counts["zelmo_boot_sampler_info{source=\"" + std::string(Match.str(2) == "an HPET comparator" ? "hpet" : "8254") +
             "\"}"] = "1";
    } else if (Counts.empty()) {
      continue;
    } else if (std::regex_search(Line, Match, Row)) {
      Rows.emplace_back(
          Match.str(1),
          Seconds(Unsigned(Match.str(3)).value_or(0) * 1000 + Unsigned(Match.str(4)).value_or(0), 1000000, 6));
      Images++;
    } else if (std::regex_search(Line, Match, Others)) {
      Images += Unsigned(Match.str(1)).value_or(0);
    } else if (std::regex_search(Line, Match, Pattern("^Samples lost with the buffer full: ([0-9]+)"))) {
      Counts["zelmo_boot_sampler_dropped_samples"] = Match.str(1);
    } else if (std::regex_search(Line, Match, Pattern("^Periods late: ([0-9]+)$"))) {
      Counts["zelmo_boot_sampler_late_periods"] = Match.str(1);
    } else if (std::regex_search(Line, Match, Pattern("^Outside any image: ([0-9]+)$"))) {
      Counts["zelmo_boot_sampler_outside_samples"] = Match.str(1);
    }
  }
  if (Counts.empty()) {
    for (const auto &[Series, Value] : Samples) {
      if (Series.starts_with("zelmo_boot_sampl") || Series.starts_with(kImageSeries)) {
        return Judging.Fail("the metrics give sampler series where read printed no sampled section: " + Series);
      }
    }
    return;
  }
  Counts["zelmo_boot_sampled_images"] = std::to_string(Images);
  for (const auto &[Series, Value] : Counts) {
    ExpectMetric(Judging, Samples, Series, Value);
  }
  std::multiset<std::pair<std::string, std::string>> Rest = Shown;
  for (const auto &[Name, Time] : Rows) {
    Judging.Weighed();
    const auto Found = Rest.find({Name, Time});
    if (Found == Rest.end()) {
      Judging.Fail("the metrics give no image " + Name + " of " + Time + " s, as read's sampled table does");
    } else {
      Rest.erase(Found);
    }
  }
  for (const auto &[Name, Time] : Rest) {
    if (!Rows.empty() && std::strtod(Time.c_str(), nullptr) > std::strtod(Rows.back().second.c_str(), nullptr)) {
      Judging.Fail("the metrics rank image " + Name + " (" + Time + " s) past read's table, above its last row");
    }
  }
  const std::size_t Wanted = std::min<std::uint64_t>(Images, ZelmoBoot::kMetricsDefaultTopRegions);
  if (Shown.size() != Wanted) {
    Judging.Fail("the metrics show " + std::to_string(Shown.size()) + " sampled images of " + std::to_string(Images) +
                 ", not " + std::to_string(Wanted));
  }
}

// One StartImage record of the FBPT: its start and its module's name.
struct FBPT_START {
  std::uint64_t StartNs;
  std::string Module;
};

// The FBPT's StartImage records that the initramfs printed (Linux/init), in the table's order:
// each line the record's 120 bytes in hex, its start at bytes 16-23 and its module's name at
// 72-103, up to its first NUL. A line of another length or not in hex is no record.
std::vector<FBPT_START> FbptStarts(JUDGING &Judging) {
  constexpr std::size_t kRecordLength = 120, kStartAt = 16, kNameAt = 72, kNameLength = 32;
  std::vector<FBPT_START> Starts;
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-FBPT-START")) {
    const std::vector<std::string> Fields = Words(Line);
    std::vector<std::uint8_t> Bytes;
    for (const std::string &Field : Fields) {
      const std::optional<std::uint64_t> Byte = Field.size() == 2 ? Unsigned(Field, 16) : std::nullopt;
      if (!Byte) {
        break;
      }
      Bytes.push_back(static_cast<std::uint8_t>(*Byte));
    }
    if (Fields.size() != kRecordLength || Bytes.size() != kRecordLength) {
      continue;
    }
    FBPT_START Start{0, {}};
    for (std::size_t Index = kStartAt + 8; Index-- > kStartAt;) {
      Start.StartNs = Start.StartNs << 8 | Bytes[Index];
    }
    for (std::size_t Index = kNameAt; Index < kNameAt + kNameLength && Bytes[Index] != 0; Index++) {
      Start.Module += static_cast<char>(Bytes[Index]);
    }
    Starts.push_back(std::move(Start));
  }
  return Starts;
}

std::string Listed(const std::vector<FBPT_START> &Starts) {
  std::string Text;
  for (const FBPT_START &Start : Starts) {
    Text += (Text.empty() ? "" : "\n") + std::to_string(Start.StartNs) + " " + Start.Module;
  }
  return Text;
}

// OsLoaderStartImageStart is the start of the boot option, Module, to the nanosecond of its own
// StartImage record, and not the start of the kernel (vmlinuz) that it started, which came later.
void ExpectLoaderStart(JUDGING &Judging, std::string_view Module) {
  Judging.Weighed();
  std::optional<std::string> Basic;
  for (const std::string &Line : LinuxLines(Judging, "ZELMO-READ")) {
    const std::vector<std::string> Fields = Words(Line);
    if (!Basic && Fields.size() >= 2 && Fields[0] == "OsLoaderStartImageStart") {
      Basic = Fields[1];
    }
  }
  const std::vector<FBPT_START> Starts = FbptStarts(Judging);
  auto First = [&](std::string_view Name) -> const FBPT_START * {
    for (const FBPT_START &Start : Starts) {
      if (Start.Module == Name) {
        return &Start;
      }
    }
    return nullptr;
  };
  const FBPT_START *Own = First(Module);
  const FBPT_START *Kernel = First("vmlinuz");
  if (Own == nullptr) {
    return Judging.Fail("no StartImage record of " + std::string(Module) +
                        " among the FBPT's: " + Shown(Listed(Starts)));
  }
  if (Kernel == nullptr) {
    return Judging.Fail("no StartImage record of the kernel (vmlinuz) among the FBPT's: " + Shown(Listed(Starts)));
  }
  const std::string OwnNs = std::to_string(Own->StartNs), KernelNs = std::to_string(Kernel->StartNs);
  if (Basic.value_or("") != OwnNs) {
    Judging.Fail("OsLoaderStartImageStart is '" + Basic.value_or("") + "' ns, not " + std::string(Module) +
                 "'s start (" + OwnNs + " ns; the kernel's: " + KernelNs + " ns)");
  }
  if (Own->StartNs >= Kernel->StartNs) {
    Judging.Fail(std::string(Module) + "'s start (" + OwnNs + " ns) is not before the kernel's (" + KernelNs + " ns)");
  }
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

// The FPDT's connect records reach the OS with their controllers' names: read lists the boot
// records as "  TOKEN MODULE" lines (" (open)" after one never ended), and among them are
// connects, none with an empty module.
void CheckFpdtConnectsNamed(JUDGING &Judging) {
  if (ReadStatus(Judging) != "0") {
    return Judging.Fail("zelmo-boot read exited with '" + ReadStatus(Judging) + "'");
  }
  const std::vector<std::string> Lines = LinuxLines(Judging, "ZELMO-READ");
  const std::size_t Connects = CountLinesMatching(Lines, Pattern("^  ConnectController "));
  const std::size_t Unnamed = CountLinesMatching(Lines, Pattern("^  ConnectController ( \\(open\\))?$"));
  if (Connects == 0) {
    return Judging.Fail("read lists no connect record from the FPDT");
  }
  Judging.Weighed();
  if (Unnamed != 0) {
    Judging.Fail(std::to_string(Unnamed) + " of the FPDT's " + std::to_string(Connects) +
                 " connect records reach the OS unnamed");
  }
}

// Every region of the report's marks.csv (the firmware's report) among read's, with its module,
// token and depth, and its start and duration the same once the counter frequencies are allowed
// for: the report takes the recorder's, or measures its own against Stall(50 ms), and each gives whole microseconds of
// the same ticks, hence the 2 us of rounding. Both frequencies are printed cut to whole kHz, so each is taken half a
// kHz up and is known to half a kHz: that is a few microseconds more at seconds into the boot, which the check allows
// for row by row.
void CheckLinuxSameRegions(JUDGING &Judging) {
  if (ReadStatus(Judging) != "0") {
    return Judging.Fail("zelmo-boot read exited with '" + ReadStatus(Judging) + "'");
  }
  const std::optional<double> Firmware =
      Frequency(Judging.ConsoleLines(), "counter at ([0-9.]+) MHz " + kFrequencySource);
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
  if (!ReadCsvOfRead(Judging, Read, Error)) {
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

// The metrics of a boot with our records: what read found, series by series.
void CheckLinuxMetricsMatchRead(JUDGING &Judging) {
  if (ReadStatus(Judging) != "0") {
    return Judging.Fail("zelmo-boot read exited with '" + ReadStatus(Judging) + "'");
  }
  ExpectLinuxMetrics(Judging, "0", "found");
  ExpectSampledMetrics(Judging);
}

// The firmware's own FPDT: its basic record's phases, and the reason there is nothing else.
void CheckLinuxMetricsNotOurs(JUDGING &Judging) {
  if (ReadStatus(Judging) != "1") {
    return Judging.Fail("zelmo-boot read exited with '" + ReadStatus(Judging) + "', not 1");
  }
  ExpectLinuxMetrics(Judging, "1", "not_ours");
}

// systemd-boot, the boot option as EFI/BOOT/BOOTX64.EFI, is the basic record's OS loader.
void CheckLinuxLoaderIsSystemdBoot(JUDGING &Judging) { ExpectLoaderStart(Judging, "BOOTX64"); }

// The firmware's shell, the boot option where the shell started the kernel, is the OS loader.
void CheckLinuxLoaderIsTheShell(JUDGING &Judging) { ExpectLoaderStart(Judging, "Shell"); }

// The kernel found the HPET as QEMU's reset leaves it (three comparators, its interrupts where
// Linux routes them), and no interrupt it had no handler for: the sampler stopped its source and
// put it back before the hand-over.
void CheckLinuxTimersHandedOver(JUDGING &Judging) {
  const std::vector<std::string> Lines = LinuxLines(Judging, "ZELMO-TIMERS");
  Judging.Weighed();
  if (!AnyLineMatches(Lines, Pattern("hpet0: at MMIO 0xfed00000"))) {
    Judging.Fail("the kernel did not find the HPET at 0xfed00000: " + Shown(Joined(Lines)));
  }
  if (!AnyLineMatches(Lines, Pattern("hpet0: 3 comparators, 64-bit 100\\.000000 MHz counter"))) {
    Judging.Fail("the kernel did not find the HPET's three comparators and its counter: " + Shown(Joined(Lines)));
  }
  const std::regex Unexpected("spurious|unexpected irq|no irq handler|nobody cared",
                              std::regex::extended | std::regex::icase);
  for (const std::string &Line : Lines) {
    if (LineMatches(Line, Unexpected)) {
      Judging.Fail("the kernel saw an interrupt it did not expect: " + Shown(Line));
    }
  }
}

// The sampled counts went through the FBPT: read prints the report's section of them, with
// samples, and names the DXE core among the images.
void CheckLinuxSampledTable(JUDGING &Judging) {
  const std::vector<std::string> Lines = LinuxLines(Judging, "ZELMO-READ");
  Judging.Weighed();
  if (!AnyLineMatches(Lines, Pattern("^Where the time went, sampled: [1-9][0-9]* samples, "))) {
    const std::regex Mentioned("sampled", std::regex::extended | std::regex::icase);
    std::vector<std::string> Sampled;
    for (const std::string &Line : Lines) {
      if (Sampled.size() < 2 && LineMatches(Line, Mentioned)) {
        Sampled.push_back(Line);
      }
    }
    Judging.Fail("zelmo-boot read printed no sampled section with samples: " + Shown(Joined(Sampled)));
  }
  if (!AnyLineMatches(Lines, Pattern("^  DxeCore +[1-9][0-9]* "))) {
    Judging.Fail("zelmo-boot read's sampled section names no DXE core");
  }
}

}  // namespace ZelmoJudge
