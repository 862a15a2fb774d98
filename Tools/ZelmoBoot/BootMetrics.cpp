/*
 * Turns one boot's firmware performance records into Prometheus text, and can keep a small file of
 * firmware times from boot to boot. RunMetricsCommand drives it: it parses the options, reads the
 * boot and the DMI identity, updates the history in memory, renders, and only then writes the
 * metrics and after them the history. Rendering goes through one EXPOSITION that each Render
 * function appends to. A boot that cannot be read still gives metrics, with the reason as a label,
 * so a failed read changes the exit status and does not suppress the output.
 */
#include "BootMetrics.h"

#include "FpdtSampled.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace ZelmoBoot {

namespace {

// The recorder's kinds of record (ZELMO_RECORD_KIND), as the FBPT's log records carry them.
constexpr std::uint16_t kKindMark = 0;
constexpr std::uint16_t kKindImageLoaded = 1;
constexpr std::uint16_t kKindControllerConnected = 3;

// A DMI string is at most 255 bytes in its table; a longer file is not one of them.
constexpr std::size_t kIdentityMaximumBytes = 256;
// 1001 lines of the longest boot identity and time are under 90 KiB.
constexpr std::size_t kHistoryMaximumBytes = 128 * 1024;

// Joins two whole numbers with a point and pads the fraction with zeros to Digits. 5040250000 ns
// splits into 5 and 40250000 and gives 5.040250000; without the padding it would read 5.40250000.
// Fraction must be below 10 to the power of Digits.
std::string Decimal(std::uint64_t Whole, std::uint64_t Fraction, int Digits) {
  char Text[48];
  std::snprintf(Text, sizeof(Text), "%llu.%0*llu", static_cast<unsigned long long>(Whole), Digits,
                static_cast<unsigned long long>(Fraction));
  return Text;
}

// Exact decimals of the table's whole ns and us, digit for digit what read shows, with no rounding
// of a double between.
std::string NanosecondsAsSeconds(std::uint64_t Ns) { return Decimal(Ns / 1000000000ULL, Ns % 1000000000ULL, 9); }
std::string MicrosecondsAsSeconds(std::uint64_t Us) { return Decimal(Us / 1000000ULL, Us % 1000000ULL, 6); }

// For values that are computed, such as a median or a ratio, where nine significant digits are
// enough; table times take the exact path above.
std::string Real(double Value) {
  char Text[48];
  std::snprintf(Text, sizeof(Text), "%.9g", Value);
  return Text;
}

// A valid UTF-8 string is kept as it is; anything else is taken as Latin-1, byte by byte.
bool IsUtf8(std::string_view Text) {
  // Each turn checks one whole character and steps over it. The bytes C3 A9 pass as one character,
  // while a lone E9 announces three bytes, runs past the end and fails the string.
  for (std::size_t Index = 0; Index < Text.size();) {
    const auto Byte = static_cast<unsigned char>(Text[Index]);
    const std::size_t Length = Byte < 0x80           ? 1
                               : (Byte >> 5) == 0x6  ? 2
                               : (Byte >> 4) == 0xE  ? 3
                               : (Byte >> 3) == 0x1E ? 4
                                                     : 0;
    // Length 0 is a continuation byte or FF-like byte in leading place. C0 and C1 could only begin
    // overlong forms, and F5 to F7 match the four-byte pattern but lie past the last code point.
    // The length test also has to come before the second byte is read.
    if (Length == 0 || Index + Length > Text.size() || (Length == 2 && Byte < 0xC2) || Byte > 0xF4) {
      return false;
    }
    // Overlong forms, the UTF-16 surrogates and code points past U+10FFFF: Prometheus refuses them.
    const auto Second = Length > 1 ? static_cast<unsigned char>(Text[Index + 1]) : 0x80;
    if ((Byte == 0xE0 && Second < 0xA0) || (Byte == 0xED && Second >= 0xA0) || (Byte == 0xF0 && Second < 0x90) ||
        (Byte == 0xF4 && Second >= 0x90)) {
      return false;
    }
    // The second byte is checked again here, because the ranges above bound it on one side only
    // and just for four leading bytes.
    for (std::size_t Next = 1; Next < Length; Next++) {
      if ((static_cast<unsigned char>(Text[Index + Next]) & 0xC0) != 0x80) {
        return false;
      }
    }
    Index += Length;
  }
  return true;
}

// Escapes backslash, quote and newline, the three characters that would break a quoted label. They
// are ASCII and do not occur inside a longer UTF-8 character, so going byte by byte is sound for
// both encodings.
std::string EscapeText(std::string_view Text, bool Latin1) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char Character : Text) {
    const auto Byte = static_cast<unsigned char>(Character);
    if (Character == '\\') {
      Out += "\\\\";
    } else if (Character == '"') {
      Out += "\\\"";
    } else if (Character == '\n') {
      Out += "\\n";
    } else if (Byte >= 0x80 && Latin1) {
      // A Latin-1 byte of 80 or more becomes two UTF-8 bytes. E9 gives C0 | 3 = C3 and 80 | 29 =
      // A9.
      Out += static_cast<char>(0xC0 | (Byte >> 6));
      Out += static_cast<char>(0x80 | (Byte & 0x3F));
    } else {
      Out += Character;
    }
  }
  return Out;
}

// The firmware's identity comes from SMBIOS strings, which newer tables write as UTF-8; older ones
// hold 8-bit text of no stated encoding, taken as Latin-1 like the firmware's own names.
std::string EscapeIdentity(std::string_view Text) { return EscapeText(Text, !IsUtf8(Text)); }

// Builds the text by appending. Metric opens a family and Sample adds lines to the one opened
// last, so the samples of a family must follow its Metric call with no other Metric between them.
class EXPOSITION {
 public:
  // Each metric once, its HELP and TYPE before its samples, as the format asks.
  EXPOSITION &Metric(const char *Name, const char *Help) {
    Text_ += std::string("# HELP ") + Name + " " + Help + "\n# TYPE " + Name + " gauge\n";
    // Only the pointer is kept, so the name must outlive the samples that follow; the string
    // literals passed here do.
    Name_ = Name;
    return *this;
  }
  // Labels are pairs of a name and a value already escaped.
  EXPOSITION &Sample(const std::string &Value, const std::vector<std::pair<const char *, std::string>> &Labels = {}) {
    // Values and labels go in unchecked, which leaves the escaping to the caller.
    Text_ += Name_;
    if (!Labels.empty()) {
      Text_ += "{";
      for (std::size_t Index = 0; Index < Labels.size(); Index++) {
        Text_ += std::string(Index == 0 ? "" : ",") + Labels[Index].first + "=\"" + Labels[Index].second + "\"";
      }
      Text_ += "}";
    }
    Text_ += " " + Value + "\n";
    return *this;
  }
  EXPOSITION &Gauge(const char *Name, const char *Help, std::uint64_t Value) {
    return Metric(Name, Help).Sample(std::to_string(Value));
  }
  std::string Text() const { return Text_; }

 private:
  std::string Text_;
  const char *Name_ = "";
};

// These words are label values that alert rules may match on, so changing one breaks such a rule.
// Error null means that the records were found.
const char *ReasonOf(const FPDT_ERROR *Error) {
  if (Error == nullptr) {
    return "found";
  }
  // Malformed leaves the switch to share the final return, which also gives a value outside the
  // enumeration an answer.
  switch (Error->Fault) {
    case FPDT_FAULT::NoFpdt:
      return "no_fpdt";
    case FPDT_FAULT::NoBootTable:
      return "no_boot_table";
    case FPDT_FAULT::NotOurs:
      return "not_ours";
    case FPDT_FAULT::Unreadable:
      return "unreadable";
    case FPDT_FAULT::Malformed:
      break;
  }
  return "malformed";
}

// Each phase is decided on its own, so one unknown field removes only the metrics that depend on
// it.
void RenderBasic(EXPOSITION &Out, const FPDT_BASIC &Basic, const FIRMWARE_HISTORY &History) {
  // A field the firmware left 0 is not known: its phase is left out rather than sent as 0 s.
  if (Basic.ResetEnd != 0) {
    Out.Metric("zelmo_boot_reset_end_seconds", "The basic boot record's ResetEnd: when the firmware began, from reset.")
        .Sample(NanosecondsAsSeconds(Basic.ResetEnd));
  }
  if (Basic.OsLoaderLoadImageStart != 0) {
    Out.Metric("zelmo_boot_loader_load_start_seconds",
               "The basic boot record's OsLoaderLoadImageStart: when the firmware began loading the OS loader.")
        .Sample(NanosecondsAsSeconds(Basic.OsLoaderLoadImageStart));
  }
  if (Basic.OsLoaderStartImageStart != 0) {
    Out.Metric("zelmo_boot_firmware_seconds",
               "Firmware time: from reset to the start of the OS loader (OsLoaderStartImageStart), as systemd-analyze "
               "counts it.")
        .Sample(NanosecondsAsSeconds(Basic.OsLoaderStartImageStart));
    // With no earlier boots the median is left out, since its 0 would read as a measured time.
    if (History.Boots != 0) {
      Out.Metric("zelmo_boot_firmware_median_seconds",
                 "The median firmware time of this machine's boots before this one (zelmo_boot_firmware_median_boots "
                 "of them).")
          .Sample(Real(History.MedianSeconds));
      Out.Gauge("zelmo_boot_firmware_median_boots",
                "How many earlier boots zelmo_boot_firmware_median_seconds is over.", History.Boots);
    }
  }
  // The second test keeps the unsigned subtraction from wrapping when the exit time is unknown or
  // earlier. A start at 5 s and an exit at 7 s give 2 s.
  if (Basic.OsLoaderStartImageStart != 0 && Basic.ExitBootServicesExit >= Basic.OsLoaderStartImageStart) {
    Out.Metric("zelmo_boot_loader_seconds",
               "Loader time: from the start of the OS loader to the end of ExitBootServices, as systemd-analyze "
               "counts it.")
        .Sample(NanosecondsAsSeconds(Basic.ExitBootServicesExit - Basic.OsLoaderStartImageStart));
  }
}

// Boot.Summary must be set, as RenderBootMetrics checks before the call.
void RenderRecorder(EXPOSITION &Out, const FIRMWARE_BOOT &Boot, std::size_t TopRegions) {
  const FPDT_SUMMARY &Summary = *Boot.Summary;
  std::uint64_t Kinds[4] = {};
  for (const FPDT_LOG_ENTRY &Entry : Boot.Records) {
    // The kind comes from the table, so one without a slot is passed over instead of indexing past
    // the array.
    if (Entry.Kind < std::size(Kinds)) {
      Kinds[Entry.Kind]++;
    }
  }
  Out.Gauge("zelmo_boot_clock_frequency_hertz",
            "The frequency of the time-stamp counter the recorder stamped with, as it measured it; 0 when not known.",
            Summary.CounterFrequency);
  Out.Gauge("zelmo_boot_marks", "Marks the drivers made through the performance protocols, in the table.",
            Kinds[kKindMark]);
  Out.Gauge("zelmo_boot_images", "Images the recorder saw loaded, in the table.", Kinds[kKindImageLoaded]);
  Out.Gauge("zelmo_boot_connects", "Controller connections the recorder timed, in the table.",
            Kinds[kKindControllerConnected]);
  Out.Gauge("zelmo_boot_dropped_records", "Marks the recorder dropped, its log being full.", Summary.DroppedMarks);
  Out.Gauge("zelmo_boot_unmatched_ends", "Ends the recorder found no start for.", Summary.UnmatchedEnds);
  Out.Gauge("zelmo_boot_log_records", "Records in the recorder's log at the hand-over.", Summary.RecordsInLog);
  Out.Gauge("zelmo_boot_log_capacity", "Records the recorder's log holds.", Summary.Capacity);
  // A capacity of 0 would divide by zero, so the ratio is then left out.
  if (Summary.Capacity != 0) {
    Out.Metric("zelmo_boot_log_fill_ratio", "The recorder's log's fill at the hand-over, from 0 to 1.")
        .Sample(Real(static_cast<double>(Summary.RecordsInLog) / static_cast<double>(Summary.Capacity)));
  }

  // Each region is named by its module, its token and which of that pair it is in start order, so
  // that its series is the same from boot to boot whatever the other regions took.
  struct RANKED {
    std::uint64_t DurationUs;
    std::size_t Order;
    const FIRMWARE_REGION *Region;
    std::size_t Occurrence;
  };
  // RANKED points into this vector, which must therefore stay alive and unchanged until the
  // samples are written.
  const std::vector<FIRMWARE_REGION> Regions = FirmwareBootRegions(Boot);
  std::vector<RANKED> Ended;
  std::map<std::pair<std::string, std::string>, std::size_t> Seen;
  for (std::size_t Index = 0; Index < Regions.size(); Index++) {
    if (Regions[Index].DurationUs) {
      const std::size_t Occurrence = ++Seen[{Regions[Index].Module, Regions[Index].Token}];
      Ended.push_back({*Regions[Index].DurationUs, Index, &Regions[Index], Occurrence});
    }
  }
  // Counts all the ended regions before the cut to TopRegions, so a reader can tell how many are
  // not listed.
  Out.Gauge("zelmo_boot_regions", "Ended regions of marks in the table; zelmo_boot_region_seconds holds the slowest.",
            Ended.size());
  // Keeps the middle iterator of partial_sort inside the vector when there are fewer regions than
  // asked for.
  const std::size_t Shown = std::min(TopRegions, Ended.size());
  // Only the first Shown places need an order. Equal durations keep their start order, so
  // durations of 30, 50 and 30 with two shown give the 50 and then the earlier 30.
  std::partial_sort(Ended.begin(), Ended.begin() + static_cast<std::ptrdiff_t>(Shown), Ended.end(),
                    [](const RANKED &Left, const RANKED &Right) {
                      return Left.DurationUs != Right.DurationUs ? Left.DurationUs > Right.DurationUs
                                                                 : Left.Order < Right.Order;
                    });
  // Avoids a HELP and TYPE with no samples, as with --top 0.
  if (Shown != 0) {
    Out.Metric("zelmo_boot_region_seconds", "The slowest regions of marks: duration, by module, token and occurrence.");
    for (std::size_t Index = 0; Index < Shown; Index++) {
      Out.Sample(MicrosecondsAsSeconds(Ended[Index].DurationUs),
                 {{"module", EscapeLabelValue(Ended[Index].Region->Module)},
                  {"token", EscapeLabelValue(Ended[Index].Region->Token)},
                  {"occurrence", std::to_string(Ended[Index].Occurrence)}});
    }
  }
}

// ZELMO_SAMPLER_SOURCE_*, in words a rule can match.
const char *SamplerSourceLabel(std::uint32_t Source) {
  // The position in the array is the source's number, so the order is part of the meaning and a
  // new source goes at the end.
  constexpr const char *kNames[] = {"off", "none", "hpet", "8254", "waiting", "no_vector", "no_memory"};
  return Source < std::size(kNames) ? kNames[Source] : "unknown";
}

// Boot.Sampler and Boot.Summary must both be set; the caller calls this only after checking them.
void RenderSampled(EXPOSITION &Out, const FIRMWARE_BOOT &Boot, std::size_t TopImages) {
  const FPDT_SAMPLER &Sampler = *Boot.Sampler;
  Out.Metric("zelmo_boot_sampler_info",
             "1, with the source the recorder's sampler took its interrupts from, or why it took none.")
      .Sample("1", {{"source", SamplerSourceLabel(Sampler.Source)}});
  Out.Gauge("zelmo_boot_sampler_samples", "Samples the recorder's sampler kept.", Sampler.Samples);
  Out.Gauge("zelmo_boot_sampler_dropped_samples", "Samples the sampler lost, its buffer being full.", Sampler.Dropped);
  Out.Gauge("zelmo_boot_sampler_late_periods", "Sampling periods whose interrupt came late.", Sampler.Late);
  Out.Gauge("zelmo_boot_sampler_outside_samples", "Samples whose address no image held.", Sampler.Outside);
  Out.Gauge("zelmo_boot_sampler_untabled_samples", "Samples of images the FBPT had no room for.", Sampler.NotInTable);

  // An image is named by its name and which image of that name it is in load order, so that two
  // loads of one driver are two series and a driver keeps its series from boot to boot.
  struct RANKED {
    std::uint64_t Samples;
    std::size_t Order;
    std::string Name;
    std::size_t Occurrence;
  };
  std::vector<RANKED> Sampled;
  std::map<std::string, std::size_t> Seen;
  for (std::size_t Index = 0; Index < Boot.SampledImages.size(); Index++) {
    const FPDT_SAMPLED_IMAGE &Image = Boot.SampledImages[Index];
    std::string Name = FirmwareSampledImageName(Image);
    // Counted before the samples are looked at, so an image without samples still takes its
    // number. If a driver is loaded twice and only the second load was sampled, that one is
    // occurrence 2.
    const std::size_t Occurrence = ++Seen[Name];
    if (Image.Samples != 0) {
      // The name may be moved away only now, after Seen has used it.
      Sampled.push_back({Image.Samples, Index, std::move(Name), Occurrence});
    }
  }
  Out.Gauge("zelmo_boot_sampled_images",
            "Images with samples of their own; zelmo_boot_image_sampled_seconds holds the most sampled.",
            Sampled.size());
  // Without a period or a rate the samples stand for no time, and 0 s would read as an idle image.
  const std::uint64_t Frequency = Boot.Summary->CounterFrequency;
  // Leaves out just the times per image; the counts above have been written and still hold.
  if (FirmwareSampledMicroseconds(Sampler, 1000000, Frequency) == 0) {
    return;
  }
  const std::size_t Shown = std::min(TopImages, Sampled.size());
  std::partial_sort(Sampled.begin(), Sampled.begin() + static_cast<std::ptrdiff_t>(Shown), Sampled.end(),
                    [](const RANKED &Left, const RANKED &Right) {
                      return Left.Samples != Right.Samples ? Left.Samples > Right.Samples : Left.Order < Right.Order;
                    });
  if (Shown != 0) {
    Out.Metric("zelmo_boot_image_sampled_seconds",
               "The most sampled images: the time their samples stand for, by image name and occurrence.");
    for (std::size_t Index = 0; Index < Shown; Index++) {
      Out.Sample(MicrosecondsAsSeconds(FirmwareSampledMicroseconds(Sampler, Sampled[Index].Samples, Frequency)),
                 {{"image", EscapeLabelValue(Sampled[Index].Name)},
                  {"occurrence", std::to_string(Sampled[Index].Occurrence)}});
    }
  }
}

// Reads up to one byte more than Limit, so that a file that is too long shows itself without being
// read whole: with a limit of 64, a file of 70 bytes yields 65 and fails. After a failure Text may
// hold part of the file, so callers must not use it.
bool ReadSmallFile(const std::string &Path, std::size_t Limit, std::string &Text) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    return false;
  }
  Text.assign(Limit + 1, '\0');
  File.read(Text.data(), static_cast<std::streamsize>(Text.size()));
  // Reaching the end early sets the stream's fail bit but not its bad bit, so a short file passes
  // and gcount tells its length.
  if (File.bad()) {
    return false;
  }
  Text.resize(static_cast<std::size_t>(File.gcount()));
  return Text.size() <= Limit;
}

// A file that is missing, unreadable or too long gives an empty string, so the info metric keeps
// all its labels. The values fill the structure by position, and their order must follow its
// fields.
FIRMWARE_IDENTITY ReadIdentity(const std::string &Folder) {
  const auto Value = [&](const char *Name) {
    std::string Text;
    if (!ReadSmallFile(Folder + "/" + Name, kIdentityMaximumBytes, Text)) {
      return std::string();
    }
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) {
      Text.pop_back();
    }
    return Text;
  };
  return {Value("sys_vendor"), Value("product_name"), Value("bios_vendor"), Value("bios_version"), Value("bios_date")};
}

// Takes digits alone, where std::stoul would also accept a sign or leading spaces. The limit of
// six characters keeps std::stoul from overflowing and throwing. Value is set even when it is
// above Maximum, so only the result says whether to use it.
bool ParseCount(const std::string &Text, std::size_t Maximum, std::size_t &Value) {
  if (Text.empty() || Text.size() > 6 || Text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  Value = std::stoul(Text);
  return Value <= Maximum;
}

constexpr const char *kMetricsUsage =
    "usage: zelmo-boot metrics [-o FILE] [--top N] [--history FILE] [--boots N]\n"
    "                          [--fpdt FILE] [--memory FILE] [--sysfs DIR] [--dmi DIR] [--boot-id FILE]\n"
    "\n"
    "Writes the boot that 'zelmo-boot read' finds in Prometheus's text exposition format, for the\n"
    "node exporter's textfile collector: the basic record's phases in seconds, the recorder's\n"
    "counts, the firmware's identity, the slowest regions and, where the recorder sampled, the\n"
    "most sampled images. Without an FPDT or the recorder's\n"
    "records it says so: zelmo_boot_records_present 0 with the reason.\n"
    "  -o FILE         write to FILE through a temporary file and a rename (default: standard output)\n"
    "  --top N         at most N regions, the slowest, and N images, the most sampled\n"
    "                  (default 20, at most 1000)\n"
    "  --history FILE  keep this machine's firmware time per boot in FILE, for the median of the\n"
    "                  boots before this one\n"
    "  --boots N       the median is over the last N boots (default 10, at most 1000)\n"
    "  --fpdt, --memory, --sysfs  as for 'zelmo-boot read'\n"
    "  --dmi DIR       the kernel's DMI folder (default /sys/class/dmi/id), for the firmware's identity\n"
    "  --boot-id FILE  this boot's identity (default /proc/sys/kernel/random/boot_id)\n"
    "Exit status: 0 written; 1 written, the firmware published nothing of the recorder's; 2 written\n"
    "but the tables could not be read or are malformed, or nothing written (bad usage, an output\n"
    "or history that cannot be written).\n";

// Returns the exit status, so a caller can report the mistake and leave in one statement.
int MetricsUsage(BOOT_TOOL_IO &Io, const std::string &What) {
  Io.Err += "zelmo-boot: metrics: " + What + "\nTry 'zelmo-boot metrics --help'.\n";
  return kExitBadInput;
}

}  // namespace

// Treats each byte as one Latin-1 character even where the bytes would also be valid UTF-8, unlike
// EscapeIdentity.
std::string EscapeLabelValue(std::string_view Latin1) { return EscapeText(Latin1, true); }

std::string RenderBootMetrics(const BOOT_METRICS_INPUT &Input) {
  EXPOSITION Out;
  Out.Metric("zelmo_boot_records_present",
             "1 when the firmware handed this boot's Zelmo records to the OS; 0, with the reason, when not.")
      .Sample(Input.Error == nullptr ? "1" : "0", {{"reason", ReasonOf(Input.Error)}});
  const FIRMWARE_IDENTITY &Identity = Input.Identity;
  Out.Metric("zelmo_boot_firmware_info", "The firmware and machine this boot ran, from DMI.")
      .Sample("1", {{"sys_vendor", EscapeIdentity(Identity.SysVendor)},
                    {"product_name", EscapeIdentity(Identity.ProductName)},
                    {"bios_vendor", EscapeIdentity(Identity.BiosVendor)},
                    {"bios_version", EscapeIdentity(Identity.BiosVersion)},
                    {"bios_date", EscapeIdentity(Identity.BiosDate)}});
  // The basic record does not depend on Error: where it was read before something later failed,
  // its phases are still sent. The recorder's part below needs a read without error.
  if (Input.Boot != nullptr && Input.Boot->Basic) {
    RenderBasic(Out, *Input.Boot->Basic, Input.History);
  }
  if (Input.Error == nullptr && Input.Boot != nullptr && Input.Boot->Summary) {
    RenderRecorder(Out, *Input.Boot, Input.TopRegions);
    if (Input.Boot->Sampler) {
      RenderSampled(Out, *Input.Boot, Input.TopRegions);
    }
  }
  return Out.Text();
}

// Fills History from the boots before this one and returns the file's new text, without touching
// the file. From "a 4000000000" and "b 6000000000", boot c gets a median of 5 s over 2 boots and a
// text of three lines. Running it again in boot c gives the same median.
std::string UpdateFirmwareHistory(const std::string &Text, const std::string &BootId, std::uint64_t FirmwareNs,
                                  std::size_t Boots, FIRMWARE_HISTORY &History, std::string &Warning) {
  std::vector<std::pair<std::string, std::uint64_t>> Lines;
  std::istringstream In(Text);
  std::string Line;
  std::size_t Number = 0;
  while (std::getline(In, Line)) {
    Number++;
    const std::size_t Space = Line.find(' ');
    const std::string Ns = Space == std::string::npos ? std::string() : Line.substr(Space + 1);
    // An empty identity or a time that is no plain number spoils the line. Nineteen digits stay
    // below 2^64, so std::stoull cannot overflow.
    if (Space == 0 || Ns.empty() || Ns.size() > 19 || Ns.find_first_not_of("0123456789") != std::string::npos) {
      Warning = "line " + std::to_string(Number) + " is not \"BOOT-ID FIRMWARE-NS\": its boots are left out";
      // One bad line discards every boot, those already read included, and the new text then
      // starts afresh with this boot alone.
      Lines.clear();
      break;
    }
    // Leaves out this boot's own line from an earlier run, so that a boot is neither in its own
    // median nor in the file twice.
    if (Line.compare(0, Space, BootId) != 0 || Space != BootId.size()) {
      Lines.emplace_back(Line.substr(0, Space), std::stoull(Ns));
    }
  }
  // Lines run from oldest to newest, so the excess goes from the front. This boot is added
  // afterwards, and the file holds at most Boots + 1 lines.
  if (Lines.size() > Boots) {
    Lines.erase(Lines.begin(), Lines.end() - static_cast<std::ptrdiff_t>(Boots));
  }
  // The times are sorted in a copy, because Lines must keep the order of the boots for the
  // trimming on the next run.
  std::vector<std::uint64_t> Times;
  for (const auto &[Id, Ns] : Lines) {
    Times.push_back(Ns);
  }
  std::sort(Times.begin(), Times.end());
  History.Boots = Times.size();
  History.MedianSeconds = 0.0;
  if (!Times.empty()) {
    const std::size_t Middle = Times.size() / 2;
    const double Ns = Times.size() % 2 != 0
                          ? static_cast<double>(Times[Middle])
                          : (static_cast<double>(Times[Middle - 1]) + static_cast<double>(Times[Middle])) / 2;
    History.MedianSeconds = Ns / 1e9;
  }
  Lines.emplace_back(BootId, FirmwareNs);
  std::string Out;
  for (const auto &[Id, Ns] : Lines) {
    Out += Id + " " + std::to_string(Ns) + "\n";
  }
  return Out;
}

int RunMetricsCommand(const std::vector<std::string> &List, BOOT_TOOL_IO &Io) {
  FPDT_SOURCES Sources;
  std::string Output = "-";
  std::string Dmi = "/sys/class/dmi/id";
  std::string BootIdPath = "/proc/sys/kernel/random/boot_id";
  std::optional<std::string> HistoryPath;
  // The defaults are kept as text so that they pass through the same ParseCount as a given value.
  std::string TopText = std::to_string(kMetricsDefaultTopRegions);
  std::string BootsText = std::to_string(kMetricsDefaultHistoryBoots);
  std::string HistoryText;
  // Each option takes exactly one value, stored through its pointer; given twice, the last value
  // wins.
  const std::pair<const char *, std::string *> Options[] = {
      {"-o", &Output},           {"--top", &TopText},           {"--history", &HistoryText}, {"--boots", &BootsText},
      {"--fpdt", &Sources.Fpdt}, {"--memory", &Sources.Memory}, {"--sysfs", &Sources.Sysfs}, {"--dmi", &Dmi},
      {"--boot-id", &BootIdPath}};
  for (std::size_t Index = 0; Index < List.size(); Index++) {
    const std::string &Argument = List[Index];
    if (Argument == "--help" || Argument == "-h") {
      Io.Out += kMetricsUsage;
      return kExitSuccess;
    }
    const auto Option = std::find_if(std::begin(Options), std::end(Options),
                                     [&](const auto &Entry) { return Argument == Entry.first; });
    if (Option == std::end(Options)) {
      return MetricsUsage(
          Io, Argument.size() > 1 && Argument[0] == '-' ? "unknown option " + Argument : "takes no file: " + Argument);
    }
    // An empty value is refused like a missing one. A value that begins with '-' is taken as it
    // is, which lets "-o -" name standard output.
    if (Index + 1 >= List.size() || List[Index + 1].empty()) {
      return MetricsUsage(Io, Argument + " needs a value");
    }
    *Option->second = List[++Index];
    // The optional path records that --history was given at all, as the plain string alone would
    // not.
    if (Option->second == &HistoryText) {
      HistoryPath = HistoryText;
    }
  }
  std::size_t Top = 0;
  std::size_t Boots = 0;
  if (!ParseCount(TopText, kMetricsMaximumTop, Top)) {
    return MetricsUsage(Io, "--top needs a whole number from 0 to " + std::to_string(kMetricsMaximumTop));
  }
  if (!ParseCount(BootsText, kMetricsMaximumTop, Boots) || Boots == 0) {
    return MetricsUsage(Io, "--boots needs a whole number from 1 to " + std::to_string(kMetricsMaximumTop));
  }

  FIRMWARE_BOOT Boot;
  FPDT_ERROR Error;
  const bool Read = ReadFirmwareBoot(Sources, Boot, Error);
  // Holds pointers to Boot and Error, which must outlive it. Its history is empty here and is
  // filled below, before rendering.
  BOOT_METRICS_INPUT Input{&Boot, Read ? nullptr : &Error, ReadIdentity(Dmi), {}, Top};
  int Status = Read ? kExitSuccess : Error.ExitStatus;
  if (!Read) {
    Io.Err += "zelmo-boot: metrics: " + Error.Message() + "\n";
  }

  std::optional<std::string> NewHistory;
  // Tests the basic record rather than Read, so a boot without the recorder's tables can still
  // enter the history if its firmware time is known.
  if (HistoryPath && Boot.Basic && Boot.Basic->OsLoaderStartImageStart != 0) {
    std::string BootId;
    std::string Previous;
    const bool Good = ReadSmallFile(BootIdPath, 64, BootId);
    // The kernel ends the identity with a newline, which would fail the check on characters below.
    if (Good && !BootId.empty() && BootId.back() == '\n') {
      BootId.pop_back();
    }
    // The kernel's boot_id is a UUID; anything else would not keep the history's lines apart.
    if (!Good || BootId.empty() || BootId.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos) {
      Io.Err += "zelmo-boot: metrics: " + BootIdPath +
                ": not this boot's identity (a UUID, as the kernel's boot_id); the history is left as it was\n";
      // The metrics are still written, without a median, but the run ends as a failure.
      Status = kExitBadInput;
    } else {
      if (!ReadSmallFile(*HistoryPath, kHistoryMaximumBytes, Previous)) {
        // A file that cannot be opened, as on a first run, is quietly an empty history. One that
        // opens but could not be read within the limit earns a message.
        if (std::ifstream(*HistoryPath)) {
          Io.Err += "zelmo-boot: metrics: " + *HistoryPath +
                    ": cannot be read whole (at most 128 KiB); its boots are left out\n";
        }
        Previous.clear();
      }
      std::string Warning;
      NewHistory =
          UpdateFirmwareHistory(Previous, BootId, Boot.Basic->OsLoaderStartImageStart, Boots, Input.History, Warning);
      if (!Warning.empty()) {
        Io.Err += "zelmo-boot: metrics: " + *HistoryPath + ": " + Warning + "\n";
      }
    }
  }

  // Comes after the history step, which fills the median that is rendered here.
  const std::string Text = RenderBootMetrics(Input);
  if (Output == "-") {
    Io.Out += Text;
  } else {
    std::string Why;
    if (!WriteFileWhole(Output, Text, Why)) {
      Io.Err += "zelmo-boot: metrics: " + Output + ": " + Why + "\n";
      return kExitBadInput;
    }
  }
  // Written last, so if the metrics cannot be written the history stays as it was. If this write
  // fails, the metrics are already out and only the status tells.
  if (NewHistory) {
    std::string Why;
    if (!WriteFileWhole(*HistoryPath, *NewHistory, Why)) {
      Io.Err += "zelmo-boot: metrics: " + *HistoryPath + ": " + Why + "\n";
      return kExitBadInput;
    }
  }
  return Status;
}

}  // namespace ZelmoBoot
