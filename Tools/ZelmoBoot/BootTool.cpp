/*
 * Turns a command line into text and an exit status. RunBootTool picks the command from the first
 * argument and hands the rest to it; show and compare go to their sampled forms when the arguments
 * name .folded files. A command here first parses its whole list, then reads its boots, and
 * renders only once the input has proved good. Text gathers in the caller's BOOT_TOOL_IO, results
 * in Out and diagnostics in Err, and nothing here prints. The option helpers and CompareWith sit
 * outside the unnamed namespaces, so other commands can use them, and WriteFileWhole puts a result
 * on disk.
 */
#include "BootTool.h"

#include "BootCompare.h"
#include "BootOptions.h"
#include "BootSampled.h"
#include "ZelmoReportLib/Host/BootCsv.h"
#include "ZelmoReportLib/Host/BootReport.h"
#include "BootMetrics.h"
#include "FpdtReader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace ZelmoBoot {

namespace {

// Goes to Err with status 2 when no command is given, but to Out with status 0 when help is asked
// for.
constexpr const char *kUsage =
    "usage: zelmo-boot COMMAND [ARGUMENTS]\n"
    "\n"
    "Shows, converts and compares the boots that the Zelmo report wrote as marks.csv.\n"
    "\n"
    "commands:\n"
    "  show FILE      the table of the regions, filtered, and the timeline picture\n"
    "  trace FILE     the boot as Trace Event JSON, for Perfetto, Firefox Profiler, speedscope\n"
    "  compare BEFORE... -- AFTER...\n"
    "                 regions before and after a change, with a budget for CI\n"
    "  read           on Linux, the boot the recorder handed to the OS in the FPDT\n"
    "  metrics        that boot in Prometheus's text format, for the node exporter\n"
    "show and compare take the report's samples.folded (any FILE ending in .folded) in place\n"
    "of marks.csv: the sampled time per image, its flame graph, and two boots' sampled time.\n"
    "\n"
    "'zelmo-boot COMMAND --help' describes a command. Exit status: 0 success, 1 a budget\n"
    "exceeded, 2 bad input or usage.\n";

// Show's option loop and this text are tied by hand alone, so a new filter needs a change in both.
constexpr const char *kShowUsage =
    "usage: zelmo-boot show FILE [--min-duration US] [--module M]... [--max-depth N]\n"
    "                       [--from US] [--to US] [--svg OUT]\n"
    "\n"
    "Prints the table of FILE's regions, as the report prints it, with filters:\n"
    "  --min-duration US  regions of at least US microseconds (one never ended lasts to the end)\n"
    "  --module M         regions of module M; give it again for more modules\n"
    "  --max-depth N      regions at most N deep (0: the top level only)\n"
    "  --from US, --to US regions with any part between these times (microseconds from the\n"
    "                     boot's first start)\n"
    "  --svg OUT          also write the timeline of the regions shown to OUT\n"
    "A region passes when it passes every filter given. Exit status: 0, or 2 on bad input.\n";

constexpr const char *kTraceUsage =
    "usage: zelmo-boot trace FILE [-o OUT]\n"
    "\n"
    "Writes FILE's boot as Trace Event JSON (the report's boot.json) to OUT, or to standard\n"
    "output, for Perfetto UI, Firefox Profiler and speedscope. A region without a duration\n"
    "(never ended, or ended before its start) runs to the end of the boot.\n"
    "Exit status: 0, or 2 on bad input.\n";

constexpr const char *kCompareUsage =
    "usage: zelmo-boot compare BEFORE... -- AFTER... [--budget PCT] [--floor US]\n"
    "                          [--drop-first] [--json]\n"
    "\n"
    "Matches the regions of the boots before and after by module, token and occurrence (the\n"
    "n-th region of that module and token in its boot). Each side's value is the median of its\n"
    "boots; the spread is its slowest boot less its fastest. Prints before, after, difference and\n"
    "percentage per region, largest growth first, then the regions added and removed, then the\n"
    "span of the whole boot.\n"
    "  --budget PCT   exit 1 when a region or the whole span grew by more than PCT percent of\n"
    "                 its value before and by more than the floor, naming each; a region\n"
    "                 that ended before and never ends after is over any budget\n"
    "  --floor US     the floor in microseconds (0 unless given); either option sets the budget\n"
    "  --drop-first   leave out the first boot of each side (a cold boot, say)\n"
    "  --json         the comparison as JSON, in place of the table\n"
    "Times past 2^52 us, which compare cannot carry exactly, are refused with their row.\n"
    "Exit status: 0 within budget (or none given), 1 over budget, 2 bad input or usage.\n";

}  // namespace

// Returns the status for bad input, so that a parser can report and leave in one statement: return
// Usage(Io, "show", "no file given") adds "zelmo-boot: show: no file given" and the hint to Err,
// and yields 2.
int Usage(BOOT_TOOL_IO &Io, const char *Command, const std::string &What) {
  Io.Err += "zelmo-boot: " + std::string(Command) + ": " + What + "\n";
  Io.Err += "Try 'zelmo-boot " + std::string(Command) + " --help'.\n";
  return kExitBadInput;
}

// "--name VALUE" or "--name=VALUE"; Index is moved past what was taken.
bool OptionValue(const std::vector<std::string> &List, std::size_t &Index, std::string_view Name,
                 std::optional<std::string> &Value, bool &Missing) {
  // True means that the argument is this option, even when its value is missing. Value is then
  // left unset, so callers must test Missing before they read *Value.
  const std::string &Argument = List[Index];
  Missing = false;
  if (Argument == Name) {
    if (Index + 1 >= List.size()) {
      Missing = true;
      return true;
    }
    // The next argument is taken as it stands, even one that starts with '-': "--svg --x" names a
    // file "--x". Index then rests on the value, and the caller's loop steps past it.
    Value = List[++Index];
    return true;
  }
  // The '=' must come right after the name, so "--from=5" matches "--from" while "--fromage=5"
  // does not. "--from=" matches with an empty value, which ParseUnsigned then refuses.
  if (Argument.size() > Name.size() && Argument.compare(0, Name.size(), Name) == 0 && Argument[Name.size()] == '=') {
    Value = Argument.substr(Name.size() + 1);
    return true;
  }
  return false;
}

// Plain decimal digits only: a sign, a space or an empty text is refused. On failure Value may
// hold the digits read so far, so callers use it only after true.
bool ParseUnsigned(const std::string &Text, std::uint64_t &Value) {
  // UINT64_MAX has 20 digits, so a longer text is refused unread, even one padded with zeros.
  if (Text.empty() || Text.size() > 20) {
    return false;
  }
  Value = 0;
  for (const char Character : Text) {
    if (Character < '0' || Character > '9') {
      return false;
    }
    const std::uint64_t Digit = static_cast<std::uint64_t>(Character - '0');
    // Tests before multiplying, since an unsigned overflow would wrap unnoticed. After
    // 1844674407370955161, a digit 5 passes, as (UINT64_MAX - 5) / 10 is that very number, and
    // gives UINT64_MAX; a digit 6 makes the limit one less and is refused.
    if (Value > (UINT64_MAX - Digit) / 10) {
      return false;
    }
    Value = Value * 10 + Digit;
  }
  return true;
}

// A percentage: digits, with a decimal point and more digits if wanted.
bool ParsePercent(const std::string &Text, double &Value) {
  // Counting both kinds of character and comparing with the length leaves no room for others:
  // "2.5" has 2 digits and 1 dot in 3 characters and passes, while "-5", "1e3" and "nan", which
  // strtod would take, do not add up. ".5" and "5." pass; "." alone has no digit and fails.
  std::size_t Dots = 0;
  std::size_t Digits = 0;
  for (const char Character : Text) {
    Dots += Character == '.';
    Digits += Character >= '0' && Character <= '9';
  }
  if (Digits == 0 || Dots > 1 || Digits + Dots != Text.size() || Text.size() > 24) {
    return false;
  }
  Value = std::strtod(Text.c_str(), nullptr);
  return true;
}

bool IsHelp(const std::string &Argument) { return Argument == "--help" || Argument == "-h"; }

// Called once a command's own options were tried: what looks like an option is one it does not
// know, refused rather than read as a file; "-" alone is a file.
bool TakeFile(const std::string &Argument, std::vector<std::string> &Files) {
  if (Argument.size() > 1 && Argument[0] == '-') {
    return false;
  }
  Files.push_back(Argument);
  return true;
}

namespace {

// Boots[N] belongs to Paths[N]. Reading goes on past a bad file, so that one run names every file
// that fails; after false the boots must not be used.
bool ReadBoots(const std::vector<std::string> &Paths, std::vector<BOOT> &Boots, BOOT_TOOL_IO &Io) {
  Boots.resize(Paths.size());
  bool Good = true;
  for (std::size_t Index = 0; Index < Paths.size(); Index++) {
    BOOT_CSV_ERROR Error;
    if (!ReadBootCsvFile(Paths[Index], Boots[Index], Error)) {
      Io.Err += "zelmo-boot: " + Error.Message() + "\n";
      Good = false;
    }
  }
  return Good;
}

bool WriteOutput(const std::string &Path, const std::string &Content, BOOT_TOOL_IO &Io) {
  std::string Error;
  if (!WriteFileWhole(Path, Content, Error)) {
    Io.Err += "zelmo-boot: " + Path + ": " + Error + "\n";
    return false;
  }
  return true;
}

// Parses the filters, reads the one boot and renders it. Options may come in any order and a
// repeated one replaces its earlier value, except --module, which gathers.
int Show(const std::vector<std::string> &List, BOOT_TOOL_IO &Io) {
  const char *Command = "show";
  BOOT_FILTER Filter;
  std::vector<std::string> Files;
  std::optional<std::string> SvgPath;
  for (std::size_t Index = 0; Index < List.size(); Index++) {
    if (IsHelp(List[Index])) {
      Io.Out += kShowUsage;
      return kExitSuccess;
    }
    std::optional<std::string> Value;
    bool Missing = false;
    std::uint64_t Number = 0;
    if (OptionValue(List, Index, "--min-duration", Value, Missing)) {
      if (Missing || !ParseUnsigned(*Value, Filter.MinimumDurationUs)) {
        return Usage(Io, Command, "--min-duration needs microseconds, a whole number");
      }
    } else if (OptionValue(List, Index, "--module", Value, Missing)) {
      if (Missing) {
        return Usage(Io, Command, "--module needs a module's name");
      }
      Filter.Modules.push_back(*Value);
    } else if (OptionValue(List, Index, "--max-depth", Value, Missing)) {
      // Parsed in 64 bits and then held against UINT32_MAX, since the narrowing cast below would
      // turn 4294967296 into depth 0.
      if (Missing || !ParseUnsigned(*Value, Number) || Number > UINT32_MAX) {
        return Usage(Io, Command, "--max-depth needs a depth, a whole number");
      }
      Filter.MaximumDepth = static_cast<std::uint32_t>(Number);
    } else if (OptionValue(List, Index, "--from", Value, Missing)) {
      if (Missing || !ParseUnsigned(*Value, Filter.FromUs)) {
        return Usage(Io, Command, "--from needs microseconds, a whole number");
      }
    } else if (OptionValue(List, Index, "--to", Value, Missing)) {
      if (Missing || !ParseUnsigned(*Value, Filter.ToUs)) {
        return Usage(Io, Command, "--to needs microseconds, a whole number");
      }
    } else if (OptionValue(List, Index, "--svg", Value, Missing)) {
      if (Missing || Value->empty()) {
        return Usage(Io, Command, "--svg needs a file to write");
      }
      SvgPath = Value;
    } else if (!TakeFile(List[Index], Files)) {
      return Usage(Io, Command, "unknown option " + List[Index]);
    }
  }
  if (Files.size() != 1) {
    return Usage(Io, Command, Files.empty() ? "no file given" : "one file at a time");
  }
  // Checked after the loop, because --to may stand before --from. Equal times pass.
  if (Filter.FromUs > Filter.ToUs) {
    return Usage(Io, Command, "--from is after --to");
  }
  std::vector<BOOT> Boots;
  if (!ReadBoots(Files, Boots, Io)) {
    return kExitBadInput;
  }
  // The picture is asked for only when it has somewhere to go.
  const BOOT_VIEW View = RenderBootView(Boots[0], Filter, SvgPath.has_value());
  // The picture is written before the table is added to Out, so a failed write gives its error and
  // status 2 without a table that looks like success.
  if (SvgPath && !WriteOutput(*SvgPath, View.Svg, Io)) {
    return kExitBadInput;
  }
  Io.Out += View.Table;
  return kExitSuccess;
}

// One boot in, one JSON text out, to Out or to a file.
int Trace(const std::vector<std::string> &List, BOOT_TOOL_IO &Io) {
  const char *Command = "trace";
  std::vector<std::string> Files;
  std::optional<std::string> OutPath;
  for (std::size_t Index = 0; Index < List.size(); Index++) {
    if (IsHelp(List[Index])) {
      Io.Out += kTraceUsage;
      return kExitSuccess;
    }
    std::optional<std::string> Value;
    bool Missing = false;
    // The short name goes through the same helper, so "-o OUT" and "-o=OUT" both work, while
    // "-oOUT" matches neither name and is refused by TakeFile. The second call runs only when the
    // first did not match, so Missing and Value belong to the option found.
    if (OptionValue(List, Index, "-o", Value, Missing) || OptionValue(List, Index, "--output", Value, Missing)) {
      if (Missing || Value->empty()) {
        return Usage(Io, Command, "-o needs a file to write");
      }
      OutPath = Value;
    } else if (!TakeFile(List[Index], Files)) {
      return Usage(Io, Command, "unknown option " + List[Index]);
    }
  }
  if (Files.size() != 1) {
    return Usage(Io, Command, Files.empty() ? "no file given" : "one file at a time");
  }
  std::vector<BOOT> Boots;
  if (!ReadBoots(Files, Boots, Io)) {
    return kExitBadInput;
  }
  const std::string Trace = RenderBootTrace(Boots[0]);
  // A lone "-" means standard output here, the same as no -o.
  if (!OutPath || *OutPath == "-") {
    Io.Out += Trace;
    return kExitSuccess;
  }
  return WriteOutput(*OutPath, Trace, Io) ? kExitSuccess : kExitBadInput;
}

}  // namespace

// The body of compare, whatever kind of file the boots come from: Input brings the help text, the
// reader, and optionally an extra option parser and a check of the file lists. Options are
// accepted on either side of "--"; only files are sorted by it.
int CompareWith(const std::vector<std::string> &List, BOOT_TOOL_IO &Io, const BOOT_COMPARE_INPUT &Input) {
  const char *Command = "compare";
  std::vector<std::string> Files[2];
  bool Separated = false;
  bool DropFirst = false;
  bool Json = false;
  std::optional<BOOT_BUDGET> Budget;
  for (std::size_t Index = 0; Index < List.size(); Index++) {
    const std::string &Argument = List[Index];
    if (IsHelp(Argument)) {
      Io.Out += Input.Help;
      return kExitSuccess;
    }
    std::optional<std::string> Value;
    bool Missing = false;
    std::optional<int> Refused;
    // Only the first "--" separates. A second one falls through to the tests below and, unless
    // Input.Option takes it, TakeFile refuses it as an unknown option.
    if (Argument == "--" && !Separated) {
      Separated = true;
    } else if (Argument == "--drop-first") {
      DropFirst = true;
    } else if (Argument == "--json") {
      Json = true;
    } else if (OptionValue(List, Index, "--budget", Value, Missing)) {
      // Keeps what the other option has already set: "--budget 5 --floor 100" ends with both
      // values in one budget, in either order. Without either option Budget stays empty and
      // CompareBoots gets no limit.
      Budget = Budget.value_or(BOOT_BUDGET{});
      if (Missing || !ParsePercent(*Value, Budget->Percent)) {
        return Usage(Io, Command, "--budget needs a percentage, such as 5 or 2.5");
      }
    } else if (OptionValue(List, Index, "--floor", Value, Missing)) {
      Budget = Budget.value_or(BOOT_BUDGET{});
      if (Missing || !ParseUnsigned(*Value, Budget->FloorUs)) {
        return Usage(Io, Command, "--floor needs microseconds, a whole number");
      }
    } else if (Input.Option && Input.Option(List, Index, Refused)) {
      // Input.Option returns true for an argument it recognised; Refused then carries the exit
      // status if its value was bad.
      if (Refused) {
        return *Refused;
      }
    } else if (!TakeFile(Argument, Files[Separated])) {
      // Separated serves as the index: false is 0, the boots before, and true is 1, the boots
      // after.
      return Usage(Io, Command, "unknown option " + Argument);
    }
  }
  if (!Separated) {
    return Usage(Io, Command, "no '--' between the boots before and the boots after");
  }
  const char *Side[2] = {"before", "after"};
  for (std::size_t Index = 0; Index < 2; Index++) {
    // With --drop-first each side needs two files, so that one is left to take a median of.
    if (Files[Index].size() < (DropFirst ? 2u : 1u)) {
      return Usage(Io, Command, std::string(DropFirst ? "--drop-first leaves no boot " : "no boot ") + Side[Index]);
    }
  }
  // Runs before any file is opened, and its result is an exit status to return at once.
  if (Input.Check) {
    if (const std::optional<int> Refused = Input.Check(Files[0], Files[1])) {
      return *Refused;
    }
  }
  std::vector<BOOT> Boots[2];
  bool Good = Input.Read(Files[0], Boots[0], Io);
  // Read stands before "&& Good" so that the second side is read, and its errors reported, even
  // when the first side failed.
  Good = Input.Read(Files[1], Boots[1], Io) && Good;
  for (const std::vector<BOOT> &Side : Boots) {
    for (const BOOT &Boot : Side) {
      BOOT_CSV_ERROR Error;
      if (!CheckComparable(Boot, Error)) {
        Io.Err += "zelmo-boot: " + Error.Message() + "\n";
        Good = false;
      }
    }
  }
  if (!Good) {
    return kExitBadInput;
  }
  // Pointers into Boots rather than copies; Boots must not be resized from here on. --drop-first
  // starts at index 1, and since each side had at least two files, one read per file leaves at
  // least one.
  std::vector<const BOOT *> Taken[2];
  for (std::size_t Index = 0; Index < 2; Index++) {
    for (std::size_t Boot = DropFirst ? 1 : 0; Boot < Boots[Index].size(); Boot++) {
      Taken[Index].push_back(&Boots[Index][Boot]);
    }
  }
  BOOT_COMPARISON Comparison = CompareBoots(Taken[0], Taken[1], Budget);
  if (DropFirst) {
    // Hands on the first path of each side, the boots skipped above, for the comparison to carry.
    Comparison.Dropped = {Files[0][0], Files[1][0]};
  }
  Io.Out += Json ? RenderComparisonJson(Comparison) : RenderComparisonText(Comparison, Io.Colour);
  // The comparison is printed in full either way; going over budget changes the status to 1 and
  // sends nothing to Err here.
  return Comparison.OverBudget != 0 ? kExitFound : kExitSuccess;
}

namespace {

int Compare(const std::vector<std::string> &List, BOOT_TOOL_IO &Io) {
  // Plain marks.csv boots need no extra option and no check of the lists, so both hooks are null
  // and CompareWith skips them.
  return CompareWith(List, Io, {kCompareUsage, nullptr, nullptr, ReadBoots});
}

}  // namespace

// Help is recognised here only as the first argument; "show --help" reaches the command, which
// answers with its own text.
int RunBootTool(const std::vector<std::string> &Arguments, BOOT_TOOL_IO &Io) {
  if (Arguments.empty()) {
    Io.Err += kUsage;
    return kExitBadInput;
  }
  const std::string &Command = Arguments[0];
  const std::vector<std::string> Rest(Arguments.begin() + 1, Arguments.end());
  if (IsHelp(Command) || Command == "help") {
    Io.Out += kUsage;
    return kExitSuccess;
  }
  if (Command == "show") {
    return NamesSampledFiles(Rest) ? ShowSampled(Rest, Io) : Show(Rest, Io);
  }
  if (Command == "trace") {
    return Trace(Rest, Io);
  }
  if (Command == "compare") {
    return NamesSampledFiles(Rest) ? CompareSampled(Rest, Io) : Compare(Rest, Io);
  }
  if (Command == "read") {
    return RunReadCommand(Rest, Io);
  }
  if (Command == "metrics") {
    return RunMetricsCommand(Rest, Io);
  }
  Io.Err += "zelmo-boot: unknown command " + Command + "\nTry 'zelmo-boot --help'.\n";
  return kExitBadInput;
}

bool WriteFileWhole(const std::string &Path, const std::string &Content, std::string &Error) {
  // Beside Path, hence in the same folder, so that the rename below stays within one filesystem.
  // mkstemp overwrites the six X's in place, which is why the string's own buffer is passed.
  std::string Temporary = Path + ".XXXXXX";
  const int Descriptor = mkstemp(Temporary.data());
  if (Descriptor < 0) {
    Error = std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  std::size_t Written = 0;
  // write may take fewer bytes than offered, so the loop goes on from Written; a call interrupted
  // by a signal is made again. Empty content skips the loop and gives an empty file.
  while (Written < Content.size()) {
    const ssize_t Count = write(Descriptor, Content.data() + Written, Content.size() - Written);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      // The message is built before close and unlink, since either may change errno.
      Error = std::string("cannot write: ") + std::strerror(errno);
      close(Descriptor);
      unlink(Temporary.c_str());
      return false;
    }
    Written += static_cast<std::size_t>(Count);
  }
  // mkstemp makes the file readable by its owner alone; the output is an ordinary file.
  const mode_t Mask = umask(0);
  // umask can be read only by setting it, so the old mask is put back at once. With a mask of 022
  // the file gets 0666 & ~022 = 0644.
  umask(Mask);
  if (fchmod(Descriptor, 0666 & ~Mask) != 0 || close(Descriptor) != 0) {
    Error = std::string("cannot finish writing: ") + std::strerror(errno);
    unlink(Temporary.c_str());
    return false;
  }
  // rename replaces an existing Path in one step, so a reader that opens it finds the old content
  // or the new, not a part. It comes last, once the content is written and closed.
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    Error = std::string("cannot replace it: ") + std::strerror(errno);
    unlink(Temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace ZelmoBoot
