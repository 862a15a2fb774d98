// Checks of what the bench application and the firmware wrote on the serial port. The shipped
// image writes nothing there while it loads or forwards marks; the image that finds its protocol
// already installed writes one CR LF-terminated assertion line, on the console or on the board's
// PCI UART.
#include "Checks.h"
#include "JudgeText.h"

#include <set>
#include <sstream>

namespace ZelmoJudge {

namespace {

constexpr std::string_view kModule = "Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.cpp";

// The line the driver's duplicate check writes; its line number is looked up in the source, so a
// moved check cannot leave the bench expecting an old line.
std::optional<std::string> AssertionLine(JUDGING &Judging) {
  const std::optional<std::string> Text = ReadWholeFile(Judging.Run.Source / kModule);
  std::size_t Found = 0;
  std::size_t Number = 0;
  if (Text) {
    const std::vector<std::string> Lines = SplitLines(*Text, false);
    for (std::size_t Index = 0; Index < Lines.size(); Index++) {
      if (Contains(Lines[Index], "ASSERT_PROTOCOL_ALREADY_INSTALLED")) {
        Found++;
        Number = Index + 1;
      }
    }
  }
  if (Found != 1) {
    Judging.Fail("the duplicate check is not found once in " + std::string(kModule));
    return std::nullopt;
  }
  return "ASSERT " + std::string(kModule) + "(" + std::to_string(Number) +
         "): &gZelmoPerformanceMeasurementProtocolGuid already installed in database\r\n";
}

void ExpectQuiet(JUDGING &Judging, std::string_view From, std::string_view To) {
  Judging.Weighed();
  const std::string Got = Between(Judging.Serial(), From, To);
  if (!Got.empty()) {
    Judging.Fail("serial output between " + std::string(From) + " and " + std::string(To) + ": " + Shown(Got));
  }
}

}  // namespace

void CheckQuietFirstLoad(JUDGING &Judging) { ExpectQuiet(Judging, "load-1-begin", "load-1-end"); }
void CheckQuietMarks(JUDGING &Judging) { ExpectQuiet(Judging, "marks-begin", "marks-end"); }
void CheckQuietSecondLoad(JUDGING &Judging) { ExpectQuiet(Judging, "load-2-begin", "load-2-end"); }

void CheckAssertionOnConsole(JUDGING &Judging) {
  const std::optional<std::string> Expected = AssertionLine(Judging);
  if (!Expected) {
    return;
  }
  Judging.Weighed();
  const std::string Got = Between(Judging.Serial(), "load-2-begin", "load-2-end");
  if (Got != *Expected) {
    Judging.Fail("second load wrote " + Shown(Got) + " instead of " + Shown(*Expected));
  }
}

// The QemuPciUart board's devices write the PCI UART to pci-uart.log.
void CheckAssertionOnPciUart(JUDGING &Judging) {
  std::optional<std::string> Log = Judging.File("pci-uart.log");
  if (!Log) {
    return Judging.Fail("no PCI UART log " + (Judging.Run.Logs / "pci-uart.log").string());
  }
  const std::optional<std::string> Expected = AssertionLine(Judging);
  if (!Expected) {
    return;
  }
  Judging.Weighed();
  std::erase(*Log, '\0');
  const std::string Line = Expected->substr(0, Expected->size() - 2);
  std::size_t Occurrences = 0;
  for (const std::string &Each : SplitLines(*Log, true)) {
    Occurrences += Contains(Each, Line) ? 1 : 0;
  }
  if (Occurrences != 1) {
    Judging.Fail("the assertion line appears " + std::to_string(Occurrences) + " times in the PCI UART's log");
  }
  if (!Contains(*Log, *Expected)) {
    Judging.Fail("no CR LF-terminated assertion line in the PCI UART's log");
  }
  if (Contains(Judging.Serial(), "already installed in database")) {
    Judging.Fail("the assertion line reached the firmware console");
  }
}

void CheckAssertionOnConsoleInShell(JUDGING &Judging) {
  const std::optional<std::string> Expected = AssertionLine(Judging);
  if (!Expected) {
    return;
  }
  Judging.Weighed();
  if (!Contains(Judging.Serial(), *Expected)) {
    Judging.Fail("no CR LF-terminated assertion line " + Shown(*Expected));
  }
}

// What the sample client itself prints: the version it read through the protocol.
void CheckClientVersion(JUDGING &Judging) {
  Judging.Weighed();
  if (!Contains(Judging.Serial(), "SampleClient: PERFORMANCE_MEASUREMENT_PROTOCOL version 0x01000000\r\n")) {
    Judging.Fail("the sample client did not print version 0x01000000");
  }
}

// The report's table on the console, between the bench's markers, in plain lines.
void CheckReportTable(JUDGING &Judging) {
  Judging.Weighed();
  const std::string Got = Between(Judging.Serial(), "report-begin", "report-end");
  if (!AnyLineMatches(SplitLines(WithoutCr(Got), false),
                      Pattern("Boot timeline: 4 regions, counter at [0-9.]+ MHz " + kFrequencySource))) {
    Judging.Fail("no table header between the report markers: " + Shown(Got));
  }
  if (Contains(Got, "\x1b")) {
    Judging.Fail("the report's console output holds a terminal escape");
  }
  // The bench runs seconds after reset, and OVMF's counter starts at 0 there.
  if (!AnyLineMatches(SplitLines(Got, false), Pattern("^First record at [0-9]+\\.[0-9]{3} ms since reset$"))) {
    Judging.Fail("the report did not show the time since reset: " + Shown(Got));
  }
}

// The report read through the basic protocol from a recorder that is not ours: its table, in
// plain lines, lists the client's regions as ended, the stages indented one level (two more
// spaces) under the outer region, and says what it cannot count.
void CheckReportThroughBasic(JUDGING &Judging) {
  Judging.Weighed();
  const std::string Got = WithoutCr(Between(Judging.Serial(), "report-begin", "report-end"));
  const std::vector<std::string> Lines = SplitLines(Got, false);
  auto HasLine = [&Lines](std::string_view Wanted) {
    for (const std::string &Line : Lines) {
      if (Line == Wanted) {
        return true;
      }
    }
    return false;
  };
  if (!HasLine("ZelmoReport: 4 records through the basic performance protocol")) {
    Judging.Fail("the report did not say it read 4 records through the basic protocol: " + Shown(Got));
  }
  if (!AnyLineMatches(
          Lines, Pattern("^Boot timeline: 4 regions, counter at [0-9]+\\.[0-9]{3} MHz " + kFrequencySource + "$"))) {
    Judging.Fail("no table header of 4 regions");
  }
  for (const char *Token : {"SampleWork", "Stage5ms", "Stage10ms", "Stage20ms"}) {
    const std::string Indent = std::string_view(Token) == "SampleWork" ? "  " : "    ";
    const std::string Row = "^ *[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3}" + Indent + "ZelmoSampleClient +" + Token +
                            " +0x[0-9A-F]{16}( +[0-9]+\\.[0-9]{3})?$";
    if (!AnyLineMatches(Lines, Pattern(Row))) {
      Judging.Fail(std::string("the table lists no ended ") + Token + " at depth " +
                   std::to_string(Indent.size() / 2 - 1));
    }
  }
  for (const char *Line :
       {"Regions never ended: 0", "Ends before their start: 0", "Unmatched ends: not counted by this recorder",
        "Dropped marks: not counted by this recorder"}) {
    if (!HasLine(Line)) {
      Judging.Fail(std::string("the report did not print \"") + Line + "\"");
    }
  }
}

// The probe image's three probes, each once (three different files), each with every
// architectural protocol named, and more images loaded at each than at the one before: they ran
// in the volume's order.
// The instruction-counting boot (Tests/Bench/InstructionProfile): the boot program listed every
// loaded image between its two markers, each line "IMG base size file", and the counting
// plugin wrote a whole count (counts.txt: "address instructions executions" a block).
void CheckImageMapCounted(JUDGING &Judging) {
  Judging.Weighed();
  const std::regex Image = Pattern("^IMG [0-9a-f]{16} [0-9a-f]{8} ([0-9a-f]{32}|-)$");
  std::size_t Images = 0;
  int Stage = 0;  // 0 before the list, 1 in it, 2 after it
  for (const std::string &Raw : Judging.SerialLines()) {
    const std::string Line = WithoutCr(Raw);
    if (Stage == 0 && Line == "IMAGEMAP-BEGIN") {
      Stage = 1;
    } else if (Stage == 1 && Line == "IMAGEMAP-END") {
      Stage = 2;
    } else if (Stage == 1) {
      if (!std::regex_match(Line, Image)) {
        return Judging.Fail("a line of the image list is not an image's: " + Shown(Line));
      }
      Images++;
    }
  }
  if (Stage != 2 || Images == 0) {
    return Judging.Fail("the boot program listed no whole image list (" + std::to_string(Images) + " images)");
  }
  const std::optional<std::string> Counts = Judging.File("counts.txt");
  if (!Counts) {
    return Judging.Fail("the counting plugin left no counts.txt");
  }
  std::istringstream Blocks(*Counts);
  std::string Line;
  std::size_t Lines = 0;
  const std::regex Block = Pattern("^[0-9a-f]+ [0-9]+ [0-9]+$");
  while (std::getline(Blocks, Line)) {
    if (!std::regex_match(Line, Block)) {
      return Judging.Fail("counts.txt holds a line that is not a block's count: " + Shown(Line));
    }
    Lines++;
  }
  if (Lines == 0) {
    Judging.Fail("counts.txt counts no block");
  }
}

void CheckProbeLines(JUDGING &Judging) {
  Judging.Weighed();
  std::vector<std::string> Lines;
  for (const std::string &Line : Judging.SerialLines()) {
    if (Line.starts_with("ZELMO-PROBE: ")) {
      Lines.push_back(WithoutCr(Line));
    }
  }
  if (Lines.size() != 3) {
    std::string Joined;
    for (const std::string &Line : Lines) {
      Joined += Line + "\n";
    }
    return Judging.Fail(std::to_string(Lines.size()) + " probe lines instead of 3: " + Shown(Joined));
  }
  std::set<std::string> Files;
  for (const std::string &Line : Lines) {
    const std::vector<std::string> Fields = Words(Line);
    Files.insert(Fields.size() > 2 ? Fields[2] : std::string());
  }
  if (Files.size() != 3) {
    Judging.Fail("the probe lines name " + std::to_string(Files.size()) + " files instead of 3");
  }
  const std::regex Probe =
      Pattern("^ZELMO-PROBE: file [0-9A-F]{8} images ([0-9]+) counter [0-9]+ arch( [A-Za-z]+[+-]){11}$");
  std::uint64_t Previous = 0;
  for (std::size_t Index = 0; Index < Lines.size(); Index++) {
    std::smatch Match;
    if (!std::regex_match(Lines[Index], Match, Probe)) {
      Judging.Fail("probe line " + std::to_string(Index + 1) + " is " + Shown(Lines[Index]));
      continue;
    }
    const std::uint64_t Images = Unsigned(Match.str(1)).value_or(0);
    if (Images <= Previous) {
      Judging.Fail("probe " + std::to_string(Index + 1) + " saw " + std::to_string(Images) +
                   " images, no more than the one before it");
    }
    Previous = Images;
  }
}

// Under Secure Boot: the boot manager refused the boot program on the disk, and nothing of ours
// printed a line.
void CheckBootProgramRefused(JUDGING &Judging) {
  Judging.Weighed();
  if (!AnyLineMatches(Judging.SerialLines(), Pattern("^BdsDxe: failed to load Boot[0-9A-F]{4} \"UEFI QEMU HARDDISK "
                                                     "[^\"]*\" from .*: Access Denied\r?$"))) {
    Judging.Fail("the boot manager did not refuse the boot program on the disk with Access Denied");
  }
}

void CheckNothingOfOursRan(JUDGING &Judging) {
  Judging.Weighed();
  std::string Seen;
  std::size_t Count = 0;
  for (const std::string &Line : Judging.SerialLines()) {
    if (Contains(Line, "ZELMO-BENCH:") && Count++ < 3) {
      Seen += Line + "\n";
    }
  }
  if (Count != 0) {
    Judging.Fail("the bench ran: " + Shown(Seen));
  }
}

}  // namespace ZelmoJudge
