// The firmware's definitions come first: they define NULL as the firmware code expects it.
#include "ZelmoReportLib/Host/BootFolded.h"
#include "ZelmoReportLib/ReportSampleRender.h"

#include "BootCompare.h"
#include "BootOptions.h"
#include "BootSampled.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace ZelmoBoot {

namespace {

constexpr const char *kShowSampledUsage =
    "usage: zelmo-boot show FILE.folded [--sample-us US] [--flame OUT]\n"
    "\n"
    "Prints the samples of the report's samples.folded per image, most first, with their share:\n"
    "  --sample-us US  the time one sample stands for, in microseconds (the report's section\n"
    "                  \"Where the time went, sampled\" gives the samples and their ms); adds ms\n"
    "  --flame OUT     also write the flame graph to OUT, as the report's flame.svg\n"
    "Exit status: 0, or 2 on bad input.\n";

constexpr const char *kCompareSampledUsage =
    "usage: zelmo-boot compare BEFORE.folded... -- AFTER.folded... --sample-us US\n"
    "                          [--budget PCT] [--floor US] [--drop-first] [--json]\n"
    "\n"
    "Compares the sampled time per image of the boots before and after, as compare does the\n"
    "regions of marks.csv: each side the median of its boots, each image a row (module: the\n"
    "image, token: sampled), all the samples the whole span; the same budget and exit status.\n"
    "  --sample-us US  the time one sample stands for, in microseconds; both sides alike\n"
    "Exit status: 0 within budget (or none given), 1 over budget, 2 bad input or usage.\n";

// Tries each path even after one fails, so a single run names all the unreadable files. Read keeps
// the order of Paths, one slot per path. On false, some slots hold no boot that was read, and both
// callers stop there without using Read.
bool ReadSampled(const std::vector<std::string> &Paths, std::vector<BOOT_SAMPLES> &Read, BOOT_TOOL_IO &Io) {
  Read.resize(Paths.size());
  bool Good = true;
  for (std::size_t Index = 0; Index < Paths.size(); Index++) {
    BOOT_CSV_ERROR Error;
    if (!ReadBootFoldedFile(Paths[Index], Read[Index], Error)) {
      Io.Err += "zelmo-boot: " + Error.Message() + "\n";
      Good = false;
    }
  }
  return Good;
}

// --sample-us: microseconds with a fraction, as the period of a counter at any rate gives them.
bool ParseSampleNs(const std::string &Text, std::uint64_t &Nanoseconds) {
  double Microseconds = 0;
  // ParsePercent serves here as a plain decimal parser. The upper bound of 1e9 microseconds is
  // 10^12 ns, the limit TimeUs counts on.
  if (!ParsePercent(Text, Microseconds) || Microseconds <= 0 || Microseconds > 1e9) {
    return false;
  }
  // Rounded, not truncated, because a decimal fraction is seldom exact in a double: 99.99 has to
  // become 99990 ns, even if the product falls a hair below it.
  Nanoseconds = static_cast<std::uint64_t>(std::llround(Microseconds * 1000));
  // A tiny positive value can still round to nothing: 0.0004 microseconds gives 0 ns. It is
  // refused because the callers read 0 as "no --sample-us given".
  return Nanoseconds != 0;
}

// Integer arithmetic keeps the digits exact, and the fraction is padded to three of them: 1234567
// gives "1234.567" and 5 gives "0.005".
std::string Milliseconds(std::uint64_t Microseconds) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%llu.%03llu", static_cast<unsigned long long>(Microseconds / 1000),
                static_cast<unsigned long long>(Microseconds % 1000));
  return Text;
}

// The result is cut to whole microseconds: 3 samples of 99990 ns are 299970 ns, hence 299. Times
// converted one by one can therefore add up to less than the time of their sum.
std::uint64_t TimeUs(std::uint64_t Samples, std::uint64_t SampleNs) {
  // Samples stay below 2^48 and a sample below 10^12 ns: the product is taken in 128 bits.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(Samples) * SampleNs / 1000);
}

}  // namespace

// One matching argument is enough, wherever it stands in the list. The name needs something before
// the suffix, so ".folded" alone does not count.
bool NamesSampledFiles(const std::vector<std::string> &Arguments) {
  for (const std::string &Argument : Arguments) {
    if (Argument.size() > 7 && Argument.compare(Argument.size() - 7, 7, ".folded") == 0) {
      return true;
    }
  }
  return false;
}

// Reads all arguments before touching a file, and appends the table to Io.Out only at the end, so
// a bad input or a flame graph that cannot be written leaves no partial table.
int ShowSampled(const std::vector<std::string> &List, BOOT_TOOL_IO &Io) {
  const char *Command = "show";
  std::vector<std::string> Files;
  std::optional<std::string> FlamePath;
  std::uint64_t SampleNs = 0;
  for (std::size_t Index = 0; Index < List.size(); Index++) {
    if (IsHelp(List[Index])) {
      Io.Out += kShowSampledUsage;
      return kExitSuccess;
    }
    std::optional<std::string> Value;
    bool Missing = false;
    if (OptionValue(List, Index, "--flame", Value, Missing)) {
      // Missing is tested first: only when it is false does Value hold something to dereference.
      // The same order guards --sample-us below.
      if (Missing || Value->empty()) {
        return Usage(Io, Command, "--flame needs a file to write");
      }
      FlamePath = Value;
    } else if (OptionValue(List, Index, "--sample-us", Value, Missing)) {
      if (Missing || !ParseSampleNs(*Value, SampleNs)) {
        return Usage(Io, Command, "--sample-us needs microseconds above 0, such as 100 or 99.99");
      }
    } else if (!TakeFile(List[Index], Files)) {
      return Usage(Io, Command, "unknown option " + List[Index]);
    }
  }
  if (Files.size() != 1) {
    return Usage(Io, Command, Files.empty() ? "no file given" : "one file at a time");
  }
  std::vector<BOOT_SAMPLES> Read;
  if (!ReadSampled(Files, Read, Io)) {
    return kExitBadInput;
  }
  const BOOT_SAMPLES &Samples = Read[0];
  if (FlamePath) {
    std::string Flame;
    // The sink takes a plain callback, so the lambda captures nothing and gets the string through
    // Context. Flame must outlive the render call.
    const REPORT_SINK Sink = {[](VOID *Context, CONST CHAR8 *Text, UINTN Length) {
                                static_cast<std::string *>(Context)->append(Text, Length);
                              },
                              &Flame};
    ReportRenderFlame(FoldedStacks(Samples, SampleNs), Sink);
    std::string Error;
    if (!WriteFileWhole(*FlamePath, Flame, Error)) {
      Io.Err += "zelmo-boot: " + *FlamePath + ": " + Error + "\n";
      return kExitBadInput;
    }
  }
  const auto Images = SampledImages(Samples);
  // Starts at the length of the heading "image", so that NameWidth - 5 below cannot wrap around
  // when the names are shorter.
  std::size_t NameWidth = 5;
  for (const auto &[Name, Count] : Images) {
    NameWidth = std::max(NameWidth, Name.size());
  }
  std::string Out = "Where the time went, sampled (" + Samples.File + "): " + std::to_string(Samples.Total) +
                    (Samples.Total == 1 ? " sample" : " samples");
  Out += SampleNs != 0 ? ", " + Milliseconds(TimeUs(Samples.Total, SampleNs)) + " ms\n" : "\n";
  Out +=
      "  image" + std::string(NameWidth - 5, ' ') + "    samples    share" + (SampleNs != 0 ? "          ms\n" : "\n");
  for (const auto &[Name, Count] : Images) {
    // Tenths of a percent, cut rather than rounded: 1 sample of 3 gives 333, printed as 33.3 %, so
    // three such images add up to 99.9 %. With no images the loop never divides.
    const std::uint64_t Permille = Count * 1000 / Samples.Total;
    char Share[32];
    std::snprintf(Share, sizeof(Share), "%6llu.%llu %%", static_cast<unsigned long long>(Permille / 10),
                  static_cast<unsigned long long>(Permille % 10));
    // From here to the end of the loop body, Samples is this text and hides the boot's samples, so
    // the total has to be read above.
    char Samples[32];
    std::snprintf(Samples, sizeof(Samples), "%11llu", static_cast<unsigned long long>(Count));
    Out += "  " + Name + std::string(NameWidth - Name.size(), ' ') + Samples + Share;
    if (SampleNs != 0) {
      const std::string Time = Milliseconds(TimeUs(Count, SampleNs));
      // Right-aligns the time in 12 columns, as wide as the "ms" heading: "1234.567" gets 4
      // spaces. A time of 12 characters or more still gets one space, and the unsigned subtraction
      // never goes below zero.
      Out += std::string(Time.size() < 12 ? 12 - Time.size() : 1, ' ') + Time;
    }
    Out += "\n";
  }
  Io.Out += Out;
  return kExitSuccess;
}

// The three callbacks share SampleNs by reference: Option sets it, Check refuses to go on without
// it, and Read converts with it. Check therefore has to run after the options and before Read. The
// references hold because CompareWith is called before this function returns.
int CompareSampled(const std::vector<std::string> &List, BOOT_TOOL_IO &Io) {
  const char *Command = "compare";
  std::uint64_t SampleNs = 0;
  BOOT_COMPARE_INPUT Input;
  Input.Help = kCompareSampledUsage;
  Input.Option = [&](const std::vector<std::string> &Arguments, std::size_t &Index, std::optional<int> &Refused) {
    std::optional<std::string> Value;
    bool Missing = false;
    if (!OptionValue(Arguments, Index, "--sample-us", Value, Missing)) {
      return false;
    }
    if (Missing || !ParseSampleNs(*Value, SampleNs)) {
      // Still returns true below: the option was recognised, and Refused carries the exit status.
      Refused = Usage(Io, Command, "--sample-us needs microseconds above 0, such as 100 or 99.99");
    }
    return true;
  };
  Input.Check = [&](const std::vector<std::string> &Before,
                    const std::vector<std::string> &After) -> std::optional<int> {
    if (SampleNs == 0) {
      return Usage(Io, Command, "samples.folded counts samples: give --sample-us, the time one stands for");
    }
    for (const std::vector<std::string> *Side : {&Before, &After}) {
      for (const std::string &File : *Side) {
        // Each file is tested in a list of its own, since a whole side would pass on a single
        // match.
        if (!NamesSampledFiles({File})) {
          return Usage(Io, Command, File + " is no samples.folded: compare samples with samples, marks with marks");
        }
      }
    }
    return std::nullopt;
  };
  // Each image a region of its own, one after another, so that the whole span is the sampled time.
  Input.Read = [&](const std::vector<std::string> &Paths, std::vector<BOOT> &Boots, BOOT_TOOL_IO &Out) {
    std::vector<BOOT_SAMPLES> Read;
    if (!ReadSampled(Paths, Read, Out)) {
      return false;
    }
    for (const BOOT_SAMPLES &Samples : Read) {
      BOOT Boot;
      Boot.File = Samples.File;
      std::uint64_t Before = 0;
      for (const auto &[Name, Count] : SampledImages(Samples)) {
        // The duration is the difference of two running times, not the image's own time converted,
        // so regions meet without gaps and cutting loses nothing between them. With 1500 ns and
        // two images of one sample each, the bounds are 0, 1 and 3, so the durations are 1 and 2;
        // converted alone, they would be 1 and 1, short of the span of 3.
        Boot.Regions.push_back({TimeUs(Before, SampleNs), TimeUs(Before + Count, SampleNs) - TimeUs(Before, SampleNs),
                                0, Name, "sampled", 0, "", 0});
        Before += Count;
      }
      Boots.push_back(std::move(Boot));
    }
    return true;
  };
  return CompareWith(List, Io, Input);
}

}  // namespace ZelmoBoot
