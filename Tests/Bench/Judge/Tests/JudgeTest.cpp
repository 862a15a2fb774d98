// The bench's judge on real logs of a bench run (Tests/Bench/Judge/Fixtures/): each scenario's
// checks pass on the log as it was, and fail, saying what is wrong, on the same log with one
// fault written into it. No QEMU: the checks read files alone.
#include "Checks.h"
#include "Json.h"
#include "Judge.h"
#include "JudgeText.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace ZelmoJudge;
namespace fs = std::filesystem;

// ZELMO_SOURCE_DIR has to name the root of the source tree, so the recorded logs are found
// whatever folder the test runs in. JudgeRow edits a copy and leaves this folder as it is; a fault
// written here would spoil the recording for the rows that expect it to pass.
const fs::path kFixtures = fs::path(ZELMO_SOURCE_DIR) / "Tests/Bench/Judge/Fixtures";

// The line of the driver's duplicate check when the fixtures were recorded: the fixtures' source
// tree puts it there, so that moving the check in the driver does not touch these tests.
constexpr int kAssertLine = 35;

// Binary mode keeps the serial log's \r\n pairs as they are, and many edits below match on them. A
// file that cannot be opened raises nothing here: it reads as an empty string, the same as an
// empty file, and JudgeRow then reports that the file holds no such text.
std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Replaces the file if it exists and makes the folders above it if they do not. Binary mode writes
// the bytes unchanged, so a log that went through ReadFile and back differs from the recording by
// the edit alone.
void WriteFile(const fs::path &Path, const std::string &Text) {
  fs::create_directories(Path.parent_path());
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before WriteFile returns, so whatever reads it next finds it whole.
  std::ofstream(Path, std::ios::binary) << Text;
}

// A fresh folder of the test's own.
fs::path Scratch(const std::string &Name) {
  // One counter serves all names in the process, and the process id keeps apart test processes
  // that run at the same time. A row that runs first in process 4711 gets zelmo-judge-logs-4711-0
  // from JudgeRow and then zelmo-judge-source-4711-1 from SourceTree.
  static std::atomic<int> Count = 0;
  const fs::path Folder = fs::path(testing::TempDir()) /
                          ("zelmo-judge-" + Name + "-" + std::to_string(getpid()) + "-" + std::to_string(Count++));
  // No test deletes its folder at the end, so an earlier process with the same id may have left
  // one of this name. Its files have to go: fs::copy without an overwrite option throws when a
  // target file already exists.
  fs::remove_all(Folder);
  fs::create_directories(Folder);
  return Folder;
}

// The part of a repository the checks read: the driver's source with its duplicate check at
// AssertLine (and a second one with Twice), and the report's track checker.
fs::path SourceTree(int AssertLine, bool Twice) {
  // The driver is made up of filler lines around the one statement that matters, while the track
  // checker is the repository's real script. The caller gets the root of the tree, for
  // RUN::Source.
  const fs::path Tree = Scratch("source");
  std::string Driver;
  // The loop runs AssertLine - 1 times, so the statement appended after it stands on line
  // AssertLine: 34 filler lines for 35. With AssertLine 1 there is no filler and the statement is
  // the first line.
  for (int Line = 1; Line < AssertLine; Line++) {
    Driver += "// line " + std::to_string(Line) + "\n";
  }
  Driver += "  ASSERT_PROTOCOL_ALREADY_INSTALLED (NULL, &gZelmoPerformanceMeasurementProtocolGuid);\n";
  // The second statement lands on the very next line, AssertLine + 1, so the source then holds the
  // same check at two line numbers.
  if (Twice) {
    Driver += "  ASSERT_PROTOCOL_ALREADY_INSTALLED (NULL, &gZelmoPerformanceMeasurementProtocolGuid);\n";
  }
  WriteFile(Tree / "Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.cpp", Driver);
  // WriteFile made only the driver's own folder, and fs::copy_file does not create missing ones,
  // so this folder must exist before the copy below. A missing script makes the copy throw, which
  // fails the test.
  fs::create_directories(Tree / "Tests/Report");
  fs::copy_file(fs::path(ZELMO_SOURCE_DIR) / "Tests/Report/check-trace-tracks.py",
                Tree / "Tests/Report/check-trace-tracks.py");
  return Tree;
}

// One fault written into a fixture's file: the Occurrence-th From becomes To.
struct EDIT {
  // Path below the fixture's folder, subfolders included, as in the row that edits
  // Feature/ZelmoSampleDxe/ZelmoSampleDxe.map. Null means no edit: JudgeRow looks at this member
  // alone to decide, so a row with {} is judged on the recording as it is.
  const char *File = nullptr;
  // Searched for byte by byte, not as a pattern, so dots, parentheses and line ends stand for
  // themselves. A whole line of serial.log is removed cleanly only when its \r\n is part of From.
  const char *From = nullptr;
  // Left out, it is the empty string and the edit deletes From, which is how rows drop a check
  // line, a CSV row or the closing </svg>.
  const char *To = "";
  // Counts from 1; the row with a boot missing uses 3 to spoil the third shell banner and leave
  // the first two. It must not be 0: the search in JudgeRow would not run, its position would stay
  // npos, and std::string::replace throws std::out_of_range for that.
  int Occurrence = 1;
};

// BootProgram: another boot program than ours ran (a boot loader), its kernel's lines in serial.log.
enum class KIND { Bench, Shell, ShellEndingInDump, Refused, BootProgram };

// One recorded log, one optional fault and what the judge must say about it. Rows are filled in by
// position, so the members that rarely change come last with defaults; a row that needs Volume or
// Firmware has to spell out the members before it, kAssertLine included. A new member belongs at
// the end with a default, or the positions of the existing rows shift.
struct JUDGE_ROW {
  const char *Name;
  // Folder below kFixtures. It often equals Scenario but need not: persistent-install is judged as
  // boot-records-driver-option, and variants of a scenario keep their logs in folders with a
  // suffix, such as linux-fpdt-firmware.loader.
  const char *Fixture;
  // The name the judge is told, which it holds against the log. The shipped log judged as
  // cmos-19200 must fail as unfinished, because its end line names another scenario.
  const char *Scenario;
  KIND Kind;
  // Extra checks by name. An empty list does not mean that nothing is judged: rows without any
  // still expect failures about the end line, a CPU exception or a PASS line that does not match
  // the reported count.
  std::vector<std::string> Checks;
  EDIT Edit;
  std::vector<std::string> Failures;  // each a piece of one failure; none: the scenario passes
  int AssertLine = kAssertLine;
  // The volume's files (FILE=PATH, FILE in the fixture) and the firmware image, for the checks
  // that read a map beside either.
  std::vector<std::pair<std::string, std::string>> Volume = {};
  // Path below the fixture's folder, like the first half of a Volume pair. Null leaves
  // RUN::Firmware as a fresh RUN has it.
  const char *Firmware = nullptr;
};

// Googletest finds this function through the argument's namespace and uses it to show the
// parameter of a failing case. Without it the row would be shown as a dump of its bytes.
void PrintTo(const JUDGE_ROW &Row, std::ostream *Out) { *Out << Row.Name; }

// Copies the fixture, writes the row's fault into the copy, describes the run in a RUN and hands
// it to Judge. The order matters, since the edit has to be on disk before Judge reads the logs.
// The verdict goes back unweighed; whether it is the wanted one is for the calling test to say.
// Problems with the row itself, an edit that does not apply or an unknown check, are recorded here
// as test failures.
JUDGEMENT JudgeRow(const JUDGE_ROW &Row) {
  const fs::path Logs = Scratch("logs");
  // Recursive, because some fixtures keep files in subfolders, such as the image maps under
  // Feature/; without the option only the files directly in the fixture's folder would be copied.
  fs::copy(kFixtures / Row.Fixture, Logs, fs::copy_options::recursive);
  if (Row.Edit.File != nullptr) {
    std::string Text = ReadFile(Logs / Row.Edit.File);
    // Here npos stands for "nothing searched yet", which makes the first search start at 0; later
    // ones start one byte past the last hit. For Occurrence 3 the loop finds the first, second and
    // third From in turn and leaves At on the third. A miss returns at once, so npos never sends a
    // later round back to the start.
    std::size_t At = std::string::npos;
    for (int Seen = 0; Seen < Row.Edit.Occurrence; Seen++) {
      At = Text.find(Row.Edit.From, At == std::string::npos ? 0 : At + 1);
      // An edit that finds nothing to change would leave the row judging the real log.
      if (At == std::string::npos) {
        // ADD_FAILURE records the failure without leaving the function, hence the return after it.
        // The caller goes on with an empty JUDGEMENT, but the test has failed by then whatever it
        // compares.
        ADD_FAILURE() << Row.Edit.File << " holds no " << Row.Edit.From;
        return {};
      }
    }
    // Changes the one occurrence found and leaves the others, and To may be longer or shorter than
    // From. The probe row relies on this: only the first "images 25 " becomes "images 6 ".
    Text.replace(At, std::string_view(Row.Edit.From).size(), Row.Edit.To);
    WriteFile(Logs / Row.Edit.File, Text);
  }
  RUN Run;
  Run.Scenario = Row.Scenario;
  Run.Logs = Logs;
  // A tree of its own for each row, with the duplicate check on the line the row asks for, so that
  // the source the judge sees does not depend on where the real driver has the check today.
  Run.Source = SourceTree(Row.AssertLine, false);
  // KIND becomes three flags. Bench sets the first; Shell and ShellEndingInDump both set the
  // second, and the latter sets EndsInDump as well. Refused and BootProgram set none of them, so
  // the judge sees no difference between those two here. A new KIND also ends up with all three
  // false unless it is added to these lines.
  Run.Bench = Row.Kind == KIND::Bench;
  Run.Shell = Row.Kind == KIND::Shell || Row.Kind == KIND::ShellEndingInDump;
  Run.EndsInDump = Row.Kind == KIND::ShellEndingInDump;
  // The first half of a pair is a file of the fixture and gets the copy's folder in front; the
  // second is a path on the volume and is passed on as written. ZelmoBench.efi in the logs thus
  // stands for EFI/BOOT/BOOTX64.EFI.
  for (const auto &[File, Path] : Row.Volume) {
    Run.Volume.emplace_back(Logs / File, Path);
  }
  // The test for null has to come first, because a path cannot be built from a null pointer.
  if (Row.Firmware != nullptr) {
    Run.Firmware = Logs / Row.Firmware;
  }
  JUDGEMENT Verdict;
  std::string Unknown;
  // Judge returns whether it knew all the names in Checks, not whether the log passed; on false,
  // Unknown holds the name it did not know. The empty outcome stands for a run that had no
  // failures of its own, so what the verdict lists comes from the logs. EXPECT is needed here,
  // since the ASSERT macros return without a value and would not compile in a function that
  // returns a JUDGEMENT.
  EXPECT_TRUE(Judge(Run, Row.Checks, {}, Verdict, Unknown)) << "no check " << Unknown;
  return Verdict;
}

// Puts a line break and two spaces before each entry rather than after it, so the list can follow
// a heading directly in a failure message. An empty list gives an empty string.
std::string Listed(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += "\n  " + Line;
  }
  return Text;
}

// Has no members: each case gets its own folders from JudgeRow, so the cases can run alone, in
// another order or in separate processes.
class JudgeLogs : public testing::TestWithParam<JUDGE_ROW> {};

TEST_P(JudgeLogs, FindsWhatTheLogShows) {
  const JUDGE_ROW &Row = GetParam();
  const JUDGEMENT Verdict = JudgeRow(Row);
  // A row without expected failures must pass, whether or not it has an edit. The row with the
  // recorder's frequency in the table header uses this to show that a changed log can still be a
  // good one.
  if (Row.Failures.empty()) {
    EXPECT_TRUE(Verdict.Passed) << "failures:" << Listed(Verdict.Failures);
    return;
  }
  EXPECT_FALSE(Verdict.Passed);
  // Each wanted text has to be part of some failure, but the reverse is not asked: extra failures
  // from the judge do not fail the row, and one failure may satisfy two wanted texts. Rows
  // therefore name what is essential, and a rewording elsewhere in a message does not touch them.
  // EXPECT keeps the loop going, so one run reports all the wanted texts that are absent.
  for (const std::string &Wanted : Row.Failures) {
    bool Found = false;
    for (const std::string &Failure : Verdict.Failures) {
      // Found stays true once a failure matches, whatever the later ones say.
      Found = Found || Failure.find(Wanted) != std::string::npos;
    }
    EXPECT_TRUE(Found) << "no failure says \"" << Wanted << "\"; the failures:" << Listed(Verdict.Failures);
  }
}

// The names must be spelled as the judge's own table has them; JudgeRow fails a row whose list
// holds an unknown one. Rows with this list also put a stray line between the load markers, remove
// a marker, and move the source's assertion line away from the one in the log.
const std::vector<std::string> kShipped = {"quiet-first-load", "quiet-marks", "assertion-on-console"};
// The rows with this list damage marks.csv, timeline.svg, boot.json and the table on the console
// in turn. The length of a stage may be off by 25 %: for Stage10ms that is 7500 to 12500 us, so
// the recorded 9997 passes and the edited 12600 is just too long.
const std::vector<std::string> kReport = {"report-table", "report-files", "report-trace"};
// For a log with three shell boots in one console.txt. Spoiling the third shell banner leaves two
// boots, and the judge must then report both the count and the boot it cannot find.
const std::vector<std::string> kPersistent = {"added-in-boot-1", "installed-in-boot-2", "removed-in-boot-3",
                                              "boot-records-in-boot-2", "boot-records-in-boot-2-in-order"};
// Compares what the report printed with what was read back under Linux, region by region. A start
// moved from 5345 to 5445 us must be noticed, and so must a region that only one side has.
const std::vector<std::string> kLinux = {"linux-basic-record", "linux-same-regions"};
// Shares its first check with kShellLoader. The second differs in the image whose start the basic
// record must give as the OS loader's: BOOTX64 here, Shell there. The faulty rows put in the start
// of an image that ran later, the kernel or the sample client.
const std::vector<std::string> kSystemdBoot = {"linux-basic-record", "linux-loader-is-systemd-boot"};
const std::vector<std::string> kShellLoader = {"linux-basic-record", "linux-loader-is-the-shell"};
const std::vector<std::string> kSecondLoad = {"assertion-on-console-in-shell", "dump-names-pdb"};
// Judged on two recordings. With the boot program refused both checks hold; on the log of a boot
// with Secure Boot off the same list must fail, once for the refusal that did not happen and once
// for the bench that ran.
const std::vector<std::string> kRefused = {"boot-program-refused", "nothing-of-ours-ran"};
// The assertion belongs in pci-uart.log, once, and not on the console. One faulty row adds such a
// line to serial.log and the other writes it a second time into pci-uart.log.
const std::vector<std::string> kPciUart = {"assertion-on-pci-uart", "quiet-second-load"};
// The faulty rows with this list change the kernel's timer lines or the sampled section of the
// read output. linux-metrics-match-read also stands alone in other rows, where one step in the
// last digit, 0.010013 to 0.010014 s, has to be noticed.
const std::vector<std::string> kLinuxSampled = {"linux-metrics-match-read", "linux-timers-handed-over",
                                                "linux-sampled-table"};
const std::vector<std::pair<std::string, std::string>> kBenchOnVolume = {{"ZelmoBench.efi", "EFI/BOOT/BOOTX64.EFI"}};
// Relative to the fixture's folder, as JUDGE_ROW::Firmware expects; JudgeRow puts the folder of
// the copy in front. The map that the last sampler row edits lies in the same copy.
constexpr const char *kSampleDxeFirmware = "FirmwareImage/OVMF_CODE_4M.zelmo.fd";
// For the same report made through the basic protocol. The rows demand that it says dropped marks
// are not counted, so even a "Dropped marks: 0" is a failure, and that Stage5ms stays indented one
// level below its parent.
const std::vector<std::string> kBasic = {"report-through-basic", "report-files-untimed"};

// A faulty row reuses a fixture that another row shows passing and changes one thing, in the log
// or in what the row passes along, so its failures can be put down to that change. The log with
// Secure Boot off is the exception, a recording of its own. When a fixture is recorded again, the
// texts and numbers in the edits and expected failures have to be taken from the new log.
// RowName() supplies the case names, which googletest requires to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Judge, JudgeLogs,
    testing::Values(
        // The logs as the bench left them.
        JUDGE_ROW{"shipped passes", "shipped", "shipped", KIND::Bench, kShipped, {}, {}},
        JUDGE_ROW{"recorder report passes", "recorder-report", "recorder-report", KIND::Bench, kReport, {}, {}},
        JUDGE_ROW{"timer marks pass", "timer-marks", "timer-marks", KIND::Bench, {}, {}, {}},
        JUDGE_ROW{"persistent install passes",
                  "persistent-install",
                  "boot-records-driver-option",
                  KIND::Shell,
                  kPersistent,
                  {},
                  {}},
        JUDGE_ROW{"linux read back passes", "linux-fpdt", "linux-fpdt", KIND::Shell, kLinux, {}, {}},
        JUDGE_ROW{"linux read back from the firmware image passes",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-basic-record", "linux-same-regions", "linux-metrics-match-read", "linux-timers-handed-over",
                   "linux-sampled-table", "fpdt-connects-named"},
                  {},
                  {}},
        JUDGE_ROW{"systemd-boot as the os loader passes",
                  "linux-systemd-boot",
                  "linux-systemd-boot",
                  KIND::BootProgram,
                  kSystemdBoot,
                  {},
                  {}},
        JUDGE_ROW{"the shell as the os loader passes",
                  "linux-fpdt-firmware.loader",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  kShellLoader,
                  {},
                  {}},
        JUDGE_ROW{"metrics of the firmware's own table pass",
                  "linux-own-fpdt",
                  "linux-own-fpdt",
                  KIND::Shell,
                  {"linux-metrics-not-ours"},
                  {},
                  {}},
        JUDGE_ROW{"second load passes",
                  "shell-second-load",
                  "shell-second-load",
                  KIND::ShellEndingInDump,
                  kSecondLoad,
                  {},
                  {}},
        JUDGE_ROW{"pci uart passes", "pci-uart", "pci-uart", KIND::Bench, kPciUart, {}, {}},
        JUDGE_ROW{"the image list and its count pass",
                  "instructions-drivers",
                  "instructions-drivers",
                  KIND::BootProgram,
                  {"image-map-counted"},
                  {},
                  {}},
        JUDGE_ROW{
            "probe passes", "firmware-dispatch-probe", "firmware-dispatch-probe", KIND::Bench, {"probe-lines"}, {}, {}},
        JUDGE_ROW{"report through basic passes", "report-basic", "report-basic", KIND::Bench, kBasic, {}, {}},
        JUDGE_ROW{"unsigned boot program refused",
                  "secure-boot-unsigned-program",
                  "secure-boot-unsigned-program",
                  KIND::Refused,
                  kRefused,
                  {},
                  {}},
        // Secure Boot off: the same checks on the log of a boot that loaded the bench.
        JUDGE_ROW{"unsigned boot program run with secure boot off",
                  "secure-boot-unsigned-program.secure-boot-off",
                  "secure-boot-unsigned-program",
                  KIND::Refused,
                  kRefused,
                  {},
                  {"the boot manager did not refuse the boot program", "the bench ran: "}},

        // The bench application's report.
        JUDGE_ROW{"a lost mark the bench counted",
                  "timer-marks",
                  "timer-marks",
                  KIND::Bench,
                  {},
                  {"serial.log", "accepted-starts-lost PASS 0", "accepted-starts-lost FAIL 1"},
                  {"accepted-starts-lost FAIL 1", "24 checks reported, 23 PASS lines found"}},
        JUDGE_ROW{"a mixed record the bench found",
                  "timer-marks",
                  "timer-marks",
                  KIND::Bench,
                  {},
                  {"serial.log", "records-mixing-marks PASS 0", "records-mixing-marks FAIL 1"},
                  {"records-mixing-marks FAIL 1"}},
        JUDGE_ROW{"a check line lost",
                  "timer-marks",
                  "timer-marks",
                  KIND::Bench,
                  {},
                  {"serial.log", "ZELMO-BENCH: check records-left-open PASS 0\r\n"},
                  {"24 checks reported, 23 PASS lines found"}},
        JUDGE_ROW{"the bench never finished",
                  "shipped",
                  "shipped",
                  KIND::Bench,
                  {},
                  {"serial.log", "ZELMO-BENCH: end shipped"},
                  {"the bench did not finish the scenario"}},
        JUDGE_ROW{"the end line of another scenario",
                  "shipped",
                  "cmos-19200",
                  KIND::Bench,
                  {},
                  {},
                  {"the bench did not finish the scenario"}},
        JUDGE_ROW{
            "a cpu exception",
            "shipped",
            "shipped",
            KIND::Bench,
            {},
            {"serial.log", "ZELMO-BENCH: end shipped", "!!!! X64 Exception Type - 0D(#GP)\r\nZELMO-BENCH: end shipped"},
            {"the firmware reported a CPU exception"}},

        // The serial port while the driver loads.
        JUDGE_ROW{
            "a line while the driver loads",
            "shipped",
            "shipped",
            KIND::Bench,
            kShipped,
            {"serial.log", "ZELMO-BENCH: marker load-1-begin\r\n", "ZELMO-BENCH: marker load-1-begin\r\nnoise\r\n"},
            {"serial output between load-1-begin and load-1-end: \"noise^M|\""}},
        JUDGE_ROW{"a marker missing",
                  "shipped",
                  "shipped",
                  KIND::Bench,
                  kShipped,
                  {"serial.log", "ZELMO-BENCH: marker marks-end"},
                  {"serial output between marks-begin and marks-end: \"<no marker marks-end>\""}},
        JUDGE_ROW{"the assertion of a moved check",
                  "shipped",
                  "shipped",
                  KIND::Bench,
                  kShipped,
                  {},
                  {"second load wrote \"ASSERT Feature/ZelmoPerformanceMeasurementDxe/"
                   "ZelmoPerformanceMeasurementDxe.cpp(35)"},
                  kAssertLine + 1},

        JUDGE_ROW{"the assertion on the console too",
                  "pci-uart",
                  "pci-uart",
                  KIND::Bench,
                  kPciUart,
                  {"serial.log", "ZELMO-BENCH: end pci-uart",
                   "ASSERT Feature/x.cpp(1): &gX already installed in database\r\nZELMO-BENCH: end pci-uart"},
                  {"the assertion line reached the firmware console"}},
        JUDGE_ROW{"the assertion twice on the pci uart",
                  "pci-uart",
                  "pci-uart",
                  KIND::Bench,
                  kPciUart,
                  {"pci-uart.log", "ASSERT ",
                   "ASSERT Feature/ZelmoPerformanceMeasurementDxe/"
                   "ZelmoPerformanceMeasurementDxe.cpp(35): &gZelmoPerformanceMeasurementProtocolGuid already "
                   "installed in database\r\nASSERT "},
                  {"the assertion line appears 2 times in the PCI UART's log"}},

        // The instruction-counting boot.
        JUDGE_ROW{"an image list cut short",
                  "instructions-drivers",
                  "instructions-drivers",
                  KIND::BootProgram,
                  {"image-map-counted"},
                  {"serial.log", "IMAGEMAP-END", "IMAGEMAP-EN"},
                  {"a line of the image list is not an image's: \"IMAGEMAP-EN\""}},
        JUDGE_ROW{"no image list",
                  "instructions-drivers",
                  "instructions-drivers",
                  KIND::BootProgram,
                  {"image-map-counted"},
                  {"serial.log", "IMAGEMAP-BEGIN", "IMAGEMAP-BEGUN"},
                  {"the boot program listed no whole image list (0 images)"}},
        JUDGE_ROW{"a count the plugin could not finish",
                  "instructions-drivers",
                  "instructions-drivers",
                  KIND::BootProgram,
                  {"image-map-counted"},
                  {"counts.txt", "f6dc114 3 1", "incomplete: out of memory"},
                  {"counts.txt holds a line that is not a block's count: "}},

        // The probes of the dispatch order.
        JUDGE_ROW{"a probe run out of order",
                  "firmware-dispatch-probe",
                  "firmware-dispatch-probe",
                  KIND::Bench,
                  {"probe-lines"},
                  {"serial.log", "images 25 ", "images 6 "},
                  {"probe 3 saw 6 images, no more than the one before it"}},
        JUDGE_ROW{"a probe lost",
                  "firmware-dispatch-probe",
                  "firmware-dispatch-probe",
                  KIND::Bench,
                  {"probe-lines"},
                  {"serial.log", "ZELMO-PROBE: file 61F6C073", "ZELMO-PRBE: file 61F6C073"},
                  {"2 probe lines instead of 3"}},

        // The report's table through the basic protocol.
        JUDGE_ROW{"a stage not nested in the table",
                  "report-basic",
                  "report-basic",
                  KIND::Bench,
                  kBasic,
                  {"serial.log", "    ZelmoSampleClient  Stage5ms", "  ZelmoSampleClient    Stage5ms"},
                  {"the table lists no ended Stage5ms at depth 1"}},
        JUDGE_ROW{"drops counted by a recorder that cannot",
                  "report-basic",
                  "report-basic",
                  KIND::Bench,
                  kBasic,
                  {"serial.log", "Dropped marks: not counted by this recorder", "Dropped marks: 0"},
                  {"the report did not print \"Dropped marks: not counted by this recorder\""}},

        // The report's files.
        JUDGE_ROW{"a lost mark in marks.csv",
                  "recorder-report",
                  "recorder-report",
                  KIND::Bench,
                  kReport,
                  {"marks.csv", "18641,9997,1,ZelmoSampleClient,Stage10ms,0x000000000DEB2B18,mark\r\n"},
                  {"marks.csv: 3 rows instead of 4", "marks.csv: Stage10ms of ZelmoSampleClient missing"}},
        JUDGE_ROW{"a stage out of its length",
                  "recorder-report",
                  "recorder-report",
                  KIND::Bench,
                  kReport,
                  {"marks.csv", "18641,9997,1,", "18641,12600,1,"},
                  {"marks.csv: Stage10ms of ZelmoSampleClient took 12600 us, not within 25 % of 10000"}},
        JUDGE_ROW{"a stage at the wrong depth",
                  "recorder-report",
                  "recorder-report",
                  KIND::Bench,
                  kReport,
                  {"marks.csv", "18641,9997,1,", "18641,9997,2,"},
                  {"marks.csv: Stage10ms of ZelmoSampleClient at depth 2, not 1"}},
        JUDGE_ROW{"an older file's end left in marks.csv",
                  "recorder-report",
                  "recorder-report",
                  KIND::Bench,
                  kReport,
                  {"marks.csv", "0x000000000DEB2B18,mark\r\n", "0x000000000DEB2B18,mark\r\n0,5", 4},
                  {"marks.csv:"}},
        JUDGE_ROW{"the picture's first bar",
                  "recorder-report",
                  "recorder-report",
                  KIND::Bench,
                  kReport,
                  {"timeline.svg", "<title>SampleWork", "<title>Stage5ms"},
                  {"timeline.svg's first bar is \"<title>Stage5ms (ZelmoSampleClient)"}},
        JUDGE_ROW{"a picture that is no xml",
                  "recorder-report",
                  "recorder-report",
                  KIND::Bench,
                  kReport,
                  {"timeline.svg", "</svg>"},
                  {"timeline.svg is not well-formed"}},
        JUDGE_ROW{"a trace cut short",
                  "recorder-report",
                  "recorder-report",
                  KIND::Bench,
                  kReport,
                  {"boot.json", "\"traceEvents\"", "\"traceEvents"},
                  {"boot.json is no JSON: at byte"}},
        JUDGE_ROW{"a table timed by the recorder's frequency",
                  "recorder-report",
                  "recorder-report",
                  KIND::Bench,
                  kReport,
                  {"serial.log", "(measured against Stall(50 ms))", "(the recorder's, from the firmware's timer)"},
                  {}},
        JUDGE_ROW{"a table timed by a frequency of no known source",
                  "recorder-report",
                  "recorder-report",
                  KIND::Bench,
                  kReport,
                  {"serial.log", "(measured against Stall(50 ms))", "(measured against Stall(5 ms))"},
                  {"no table header between the report markers"}},
        JUDGE_ROW{"a table through basic timed by a frequency of no known source",
                  "report-basic",
                  "report-basic",
                  KIND::Bench,
                  kBasic,
                  {"serial.log", "(measured against Stall(50 ms))", "(the recorder's)"},
                  {"no table header of 4 regions"}},
        JUDGE_ROW{"a terminal escape in the table",
                  "recorder-report",
                  "recorder-report",
                  KIND::Bench,
                  kReport,
                  {"serial.log", "Boot timeline: 4 regions", "\x1b[0mBoot timeline: 4 regions"},
                  {"the report's console output holds a terminal escape"}},

        // The shell sessions.
        JUDGE_ROW{"a boot missing",
                  "persistent-install",
                  "boot-records-driver-option",
                  KIND::Shell,
                  kPersistent,
                  {"console.txt", "UEFI Interactive Shell v", "UEFI Shell v", 3},
                  {"2 boots instead of 3", "boot 3: not in console.txt"}},
        JUDGE_ROW{"a missing section",
                  "persistent-install",
                  "boot-records-driver-option",
                  KIND::Shell,
                  kPersistent,
                  {"console.txt", "Starts through gBS->StartImage: 4\n"},
                  {"boot 2: no section of the starts", "boot 2: the image section lists 8, its header says 4"}},
        JUDGE_ROW{"a wrong count",
                  "persistent-install",
                  "boot-records-driver-option",
                  KIND::Shell,
                  kPersistent,
                  {"console.txt", "Images loaded: 4, in load order", "Images loaded: 5, in load order"},
                  {"boot 2: the image section lists 4, its header says 5"}},
        JUDGE_ROW{"the shell's start ended",
                  "persistent-install",
                  "boot-records-driver-option",
                  KIND::Shell,
                  kPersistent,
                  {"console.txt", "   375.956    not ended  Shell", "   375.956        1.000  Shell"},
                  {"boot 2: no start \"Shell (open)\" where expected"}},
        // The starts' section alone is in order; only the times show the shell started before
        // it was loaded.
        JUDGE_ROW{"a start before its load",
                  "persistent-install",
                  "boot-records-driver-option",
                  KIND::Shell,
                  kPersistent,
                  {"console.txt", "   375.956    not ended  Shell", "   369.956    not ended  Shell"},
                  {"boot 2: no \"StartImage Shell (open)\" where expected"}},
        JUDGE_ROW{"an option left after removal",
                  "persistent-install",
                  "boot-records-driver-option",
                  KIND::Shell,
                  kPersistent,
                  {"console.txt", "No options found.", "Option: 00. Variable: Driver0000"},
                  {"boot 2: bcfg driver rm left an option"}},
        JUDGE_ROW{
            "the dump names another pdb",
            "shell-second-load",
            "shell-second-load",
            KIND::ShellEndingInDump,
            kSecondLoad,
            {"console.txt", ") ZelmoPerformanceMeasurementDxe.pdb", ") C:\\build\\ZelmoPerformanceMeasurementDxe.pdb"},
            {"the dump names \"C:\\build\\ZelmoPerformanceMeasurementDxe.pdb\""}},

        // What Linux read back.
        JUDGE_ROW{"a region read back late",
                  "linux-fpdt",
                  "linux-fpdt",
                  KIND::Shell,
                  kLinux,
                  {"console.txt", "ZELMO-CSV: 5345,10004,1,", "ZELMO-CSV: 5445,10004,1,"},
                  {"region 1,ZelmoSampleClient,Stage10ms: the report says"}},
        JUDGE_ROW{"a region lost on the way to linux",
                  "linux-fpdt",
                  "linux-fpdt",
                  KIND::Shell,
                  kLinux,
                  {"console.txt", "ZELMO-CSV: 15355,20004,1,ZelmoSampleClient,Stage20ms,0x000000000DEAF618,mark\n"},
                  {"the report's region 1,ZelmoSampleClient,Stage20ms is not in read's"}},
        JUDGE_ROW{"a basic record without its exit",
                  "linux-fpdt",
                  "linux-fpdt",
                  KIND::Shell,
                  kLinux,
                  {"console.txt", "ZELMO-READ:   ExitBootServicesExit               8875986295\n"},
                  {"the basic record's five times are not all in read's output"}},
        JUDGE_ROW{"two fpdts",
                  "linux-fpdt",
                  "linux-fpdt",
                  KIND::Shell,
                  kLinux,
                  {"console.txt", " FPDT ", " FPDT FPDT2 "},
                  {"Linux lists 2 FPDTs among its ACPI tables, not one"}},

        // The recorder's sampler: a spin found in its function by the image's map.
        JUDGE_ROW{"the bench's spin sampled passes",
                  "sampler-loaded",
                  "sampler-loaded",
                  KIND::Bench,
                  {"sampler-spin-in-bench"},
                  {},
                  {},
                  kAssertLine,
                  kBenchOnVolume},
        JUDGE_ROW{"the sample driver's spin sampled passes",
                  "sampler-firmware",
                  "sampler-firmware",
                  KIND::Bench,
                  {"sampler-spin-in-sample-dxe"},
                  {},
                  {},
                  kAssertLine,
                  {},
                  kSampleDxeFirmware},
        JUDGE_ROW{"a sampled offset of the spin lost",
                  "sampler-loaded",
                  "sampler-loaded",
                  KIND::Bench,
                  {"sampler-spin-in-bench"},
                  {"serial.log", "ZELMO-BENCH: sample 0x7AC3 8 8000\r\n"},
                  {"the samples in BenchSpin give 42000 us, not 45000 to 55000 us"},
                  kAssertLine,
                  kBenchOnVolume},
        JUDGE_ROW{"the spin's samples past its function",
                  "sampler-loaded",
                  "sampler-loaded",
                  KIND::Bench,
                  {"sampler-spin-in-bench"},
                  {"serial.log", "sample 0x7AC3 ", "sample 0x7AC6 "},
                  {"the samples in BenchSpin give 42000 us"},
                  kAssertLine,
                  kBenchOnVolume},
        JUDGE_ROW{"a spin sampled too long",
                  "sampler-loaded",
                  "sampler-loaded",
                  KIND::Bench,
                  {"sampler-spin-in-bench"},
                  {"serial.log", "0x7AC3 8 8000", "0x7AC3 14 14000"},
                  {"give 56000 us, not 45000 to 55000 us"},
                  kAssertLine,
                  kBenchOnVolume},
        JUDGE_ROW{"no bench on the volume",
                  "sampler-loaded",
                  "sampler-loaded",
                  KIND::Bench,
                  {"sampler-spin-in-bench"},
                  {},
                  {"no bench at EFI/BOOT/BOOTX64.EFI on the volume"}},
        JUDGE_ROW{"the spin's function not in the map",
                  "sampler-firmware",
                  "sampler-firmware",
                  KIND::Bench,
                  {"sampler-spin-in-sample-dxe"},
                  {"Feature/ZelmoSampleDxe/ZelmoSampleDxe.map", " SampleDxeSpin ", " SampleDxeSpun "},
                  {"SampleDxeSpin is not in "},
                  kAssertLine,
                  {},
                  kSampleDxeFirmware},

        // The report's sampled files.
        JUDGE_ROW{"the sampled report passes",
                  "sampled-report",
                  "sampled-report",
                  KIND::Shell,
                  {"sampled-report-top-five"},
                  {},
                  {}},
        JUDGE_ROW{"three images above the keyboard driver",
                  "sampled-report",
                  "sampled-report",
                  KIND::Shell,
                  {"sampled-report-top-five"},
                  {"samples.folded", "Ps2KeyboardDxe+0xF6F 6\n",
                   "Ps2KeyboardDxe+0xF6F 6\nconnect x;A;A 100\nconnect x;B;B 100\nconnect x;C;C 100\n"},
                  {"Ps2KeyboardDxe is not among the five images with the most samples"}},
        JUDGE_ROW{"a flame graph cut short",
                  "sampled-report",
                  "sampled-report",
                  KIND::Shell,
                  {"sampled-report-top-five"},
                  {"flame.svg", "</svg>"},
                  {"flame.svg is not well-formed"}},
        JUDGE_ROW{"no sampled section in the table",
                  "sampled-report",
                  "sampled-report",
                  KIND::Shell,
                  {"sampled-report-top-five"},
                  {"serial.log", "sampled: 1561 samples", "sampled: 0 samples"},
                  {"the report's table has no section where the time went, sampled"}},

        // The sampler's hand-over to Linux.
        JUDGE_ROW{"an HPET comparator short",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  kLinuxSampled,
                  {"console.txt", "hpet0: 3 comparators", "hpet0: 2 comparators"},
                  {"the kernel did not find the HPET's three comparators and its counter"}},
        JUDGE_ROW{"an interrupt the kernel did not expect",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  kLinuxSampled,
                  {"console.txt", "ZELMO-TIMERS: [    0.047091]",
                   "ZELMO-TIMERS: [    1.0] irq 8: nobody cared\nZELMO-TIMERS: [    0.047091]"},
                  {"the kernel saw an interrupt it did not expect: \"[    1.0] irq 8: nobody cared\""}},
        JUDGE_ROW{"no samples through the FBPT",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  kLinuxSampled,
                  {"console.txt", "sampled: 6299 samples", "sampled: 0 samples"},
                  {"zelmo-boot read printed no sampled section with samples"}},
        JUDGE_ROW{"no DXE core among the sampled images",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  kLinuxSampled,
                  {"console.txt", "ZELMO-READ:   DxeCore ", "ZELMO-READ:   DxeCorf "},
                  {"zelmo-boot read's sampled section names no DXE core"}},

        // Which start the basic record took for the OS loader's.
        JUDGE_ROW{"the kernel's start as systemd-boot's",
                  "linux-systemd-boot",
                  "linux-systemd-boot",
                  KIND::BootProgram,
                  kSystemdBoot,
                  {"serial.log", "OsLoaderStartImageStart            4040488587",
                   "OsLoaderStartImageStart            4298722202"},
                  {"OsLoaderStartImageStart is '4298722202' ns, not BOOTX64's start (4040488587 ns; the kernel's: "
                   "4298722202 ns)"}},
        // The name at bytes 72-103 of the first record made vmlinuz: the kernel's start comes first.
        JUDGE_ROW{"no start of systemd-boot in the table",
                  "linux-systemd-boot",
                  "linux-systemd-boot",
                  KIND::BootProgram,
                  kSystemdBoot,
                  {"serial.log", "42 4f 4f 54 58 36 34", "76 6d 6c 69 6e 75 7a"},
                  {"no StartImage record of BOOTX64 among the FBPT's: \"4040488587 vmlinuz|4298722202 vmlinuz\""}},
        JUDGE_ROW{"the sample client's start as the shell's",
                  "linux-fpdt-firmware.loader",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  kShellLoader,
                  {"console.txt", "OsLoaderStartImageStart            5021460725",
                   "OsLoaderStartImageStart            6093783941"},
                  {"OsLoaderStartImageStart is '6093783941' ns, not Shell's start (5021460725 ns"}},

        JUDGE_ROW{"the report's frequency of no known source",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-same-regions"},
                  {"console.txt", "MHz (the recorder's, from the firmware's timer)", "MHz (the recorder's)"},
                  {"no counter frequency from the report or read"}},

        // The controllers' names on the FPDT's connect records.
        JUDGE_ROW{"a connect record without its controller",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"fpdt-connects-named"},
                  {"console.txt", "ConnectController PciRoot(0x0)\n", "ConnectController \n"},
                  {"1 of the FPDT's 206 connect records reach the OS unnamed"}},
        JUDGE_ROW{"an open connect record without its controller",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"fpdt-connects-named"},
                  {"console.txt", "ConnectController PciRoot(0x0)\n", "ConnectController  (open)\n"},
                  {"1 of the FPDT's 206 connect records reach the OS unnamed"}},
        JUDGE_ROW{"read failed before the connects were listed",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"fpdt-connects-named"},
                  {"console.txt", "read status 0", "read status 2"},
                  {"zelmo-boot read exited with '2'"}},

        // The metrics the guest wrote of the same boot.
        JUDGE_ROW{"a region's metric off by a microsecond",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-metrics-match-read"},
                  {"console.txt", "token=\"Stage10ms\",occurrence=\"1\"} 0.010013",
                   "token=\"Stage10ms\",occurrence=\"1\"} 0.010014"},
                  {"zelmo_boot_region_seconds{module=\"ZelmoSampleDxe\",token=\"Stage10ms\",occurrence=\"1\"} "
                   "0.010014 not 0.010013"}},
        JUDGE_ROW{"a region missing from the metrics",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-metrics-match-read"},
                  {"console.txt",
                   "ZELMO-METRICS: "
                   "zelmo_boot_region_seconds{module=\"ZelmoSampleClient\",token=\"Stage5ms\",occurrence=\"1\"} "
                   "0.005025\n"},
                  {"the metrics show 7 regions of 8, not 8"}},
        JUDGE_ROW{"an image the metrics did not count",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-metrics-match-read"},
                  {"console.txt", "zelmo_boot_images 107", "zelmo_boot_images 106"},
                  {"zelmo_boot_images 106 not 107"}},
        JUDGE_ROW{"the loader's time a nanosecond short",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-metrics-match-read"},
                  {"console.txt", "zelmo_boot_loader_seconds 5.122603632", "zelmo_boot_loader_seconds 5.122603631"},
                  {"zelmo_boot_loader_seconds 5.122603631 not 5.122603632"}},
        JUDGE_ROW{"an image's sampled time off by a microsecond",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-metrics-match-read"},
                  {"console.txt", "{image=\"DxeCore\",occurrence=\"1\"} 0.659046",
                   "{image=\"DxeCore\",occurrence=\"1\"} 0.659047"},
                  {"the metrics give no image DxeCore of 0.659046 s, as read's sampled table does"}},
        JUDGE_ROW{"a sampled image past read's table missing from the metrics",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-metrics-match-read"},
                  {"console.txt",
                   "ZELMO-METRICS: zelmo_boot_image_sampled_seconds{image=\"PciBusDxe\",occurrence=\"1\"} 0.008657\n"},
                  {"the metrics show 19 sampled images of 56, not 20"}},
        JUDGE_ROW{"an image past read's table ranked above its last row",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-metrics-match-read"},
                  {"console.txt", "{image=\"PciBusDxe\",occurrence=\"1\"} 0.008657",
                   "{image=\"PciBusDxe\",occurrence=\"1\"} 0.015151"},
                  {"the metrics rank image PciBusDxe (0.015151 s) past read's table, above its last row"}},
        JUDGE_ROW{"the sampler's late periods miscounted",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-metrics-match-read"},
                  {"console.txt", "zelmo_boot_sampler_late_periods 153", "zelmo_boot_sampler_late_periods 154"},
                  {"zelmo_boot_sampler_late_periods 154 not 153"}},
        JUDGE_ROW{"metrics that failed",
                  "linux-fpdt-firmware",
                  "linux-fpdt-firmware",
                  KIND::Shell,
                  {"linux-metrics-match-read"},
                  {"console.txt", "metrics status 0", "metrics status 1"},
                  {"zelmo-boot metrics exited with '1', not 0"}},
        JUDGE_ROW{"the firmware's own table taken for ours",
                  "linux-own-fpdt",
                  "linux-own-fpdt",
                  KIND::Shell,
                  {"linux-metrics-not-ours"},
                  {"console.txt", "{reason=\"not_ours\"} 0", "{reason=\"found\"} 1\nZELMO-METRICS: zelmo_boot_marks 0"},
                  {"zelmo_boot_records_present{reason=\"not_ours\"} missing",
                   "the recorder's series without its records: zelmo_boot_marks"}},
        JUDGE_ROW{
            "the own table's reset end changed",
            "linux-own-fpdt",
            "linux-own-fpdt",
            KIND::Shell,
            {"linux-metrics-not-ours"},
            {"console.txt", "zelmo_boot_reset_end_seconds 0.000001111", "zelmo_boot_reset_end_seconds 0.000001112"},
            {"zelmo_boot_reset_end_seconds 0.000001112 not 0.000001111"}}),
    RowName());

TEST(Judge, RefusesACheckItDoesNotHave) {
  RUN Run;
  Run.Scenario = "shipped";
  Run.Logs = kFixtures / "shipped";
  JUDGEMENT Verdict;
  std::string Unknown;
  // A known name stands before the misspelt one, so the test also shows that Unknown receives the
  // name that was not found and not simply the first of the list.
  const std::vector<std::string> Names = {"quiet-marks", "quiet-markz"};
  EXPECT_FALSE(Judge(Run, Names, {}, Verdict, Unknown));
  EXPECT_EQ(Unknown, "quiet-markz");
}

// A check that reaches no end (it throws) or weighs nothing at all fails, and is named.
TEST(Judge, FailsACheckThatStopsOrWeighsNothing) {
  RUN Run;
  Run.Logs = kFixtures / "shipped";
  // The test calls RunCheck directly with checks of its own making, because Judge takes only names
  // from the real table, where no check may misbehave like this. The lambdas capture nothing,
  // which lets them convert to the plain function pointer a CHECK holds.
  struct ROW {
    const char *Name;
    CHECK_FUNCTION Function;
    // The beginning of the message, compared with starts_with. The last row stops before the
    // exception's own text, since what std::regex_error says differs between standard libraries.
    const char *Failure;
  };
  // Three ways of not reaching a result: an exception thrown by the check, a return without having
  // weighed anything, and an exception from the library, since Pattern is given a group that is
  // never closed. None of them may count as a pass or end the test program.
  const ROW Rows[] = {
      {"stops", [](JUDGING &) { throw std::runtime_error("no such file"); },
       "stops: the check stopped early: no such file"},
      {"weighs-nothing", [](JUDGING &) {}, "weighs-nothing: the check weighed nothing"},
      {"bad-pattern", [](JUDGING &Judging) { (void)AnyLineMatches(Judging.SerialLines(), Pattern("^(unclosed")); },
       "bad-pattern: the check stopped early"},
  };
  for (const ROW &Row : Rows) {
    // A new JUDGING and JUDGEMENT for each row, so that the failure counted and the check named
    // below can come only from this row.
    JUDGING Judging(Run);
    JUDGEMENT Verdict;
    RunCheck(CHECK{Row.Name, Row.Function}, Judging, Verdict);
    // ASSERT, not EXPECT, because the next line reads Failures[0] and would be out of bounds on an
    // empty list. It also refuses a second failure for the same stopped check.
    ASSERT_EQ(Judging.Failures.size(), 1u) << Row.Name;
    EXPECT_TRUE(Judging.Failures[0].starts_with(Row.Failure)) << Judging.Failures[0];
    // Besides the message, the check's bare name must be recorded once; PrintJudgement's "failed
    // log checks" line shows such names.
    EXPECT_EQ(Verdict.FailedChecks, std::vector<std::string>{Row.Name});
  }
}

// The judge refuses to build with a name twice; the rule itself, on tables that break it.
constexpr void Noop(JUDGING &) {}
// The two equal names are not neighbours, so a rule that compared each entry only with the next
// would wrongly accept this table.
constexpr CHECK kTwice[] = {{"report-files", Noop}, {"quiet-marks", Noop}, {"report-files", Noop}};
// A single entry cannot clash with another, so the refusal can come only from the spelling: an
// underscore where the other names have a hyphen.
constexpr CHECK kBadName[] = {{"report_files", Noop}};
// One name is the beginning of the other. They are distinct, and the rule must compare whole names
// to see it.
constexpr CHECK kDistinct[] = {{"boot-records-in-boot-2", Noop}, {"boot-records-in-boot-2-in-order", Noop}};
// Checked while compiling: if the rule accepts a bad table or refuses the good one, this file does
// not build and no test runs at all.
static_assert(!ChecksNamedOnceEach(kTwice));
static_assert(!ChecksNamedOnceEach(kBadName));
static_assert(ChecksNamedOnceEach(kDistinct));

TEST(Judge, NamesEveryCheckOnce) {
  EXPECT_TRUE(ChecksNamedOnceEach(Checks()));
  // The two real checks whose names begin alike. Comparing the function pointers shows that the
  // lookup takes the whole name; a match on the beginning could return the wrong one of the pair.
  EXPECT_EQ(FindCheck("boot-records-in-boot-2")->Run, &CheckBootRecordsInBoot2);
  EXPECT_EQ(FindCheck("boot-records-in-boot-2-in-order")->Run, &CheckBootRecordsInBoot2InOrder);
}

// What run-scenario.sh, run-demo.sh and SecureBoot/expect-refusals-fail.sh read of the verdict.
TEST(Judge, PrintsTheVerdictAsTheScriptsReadIt) {
  const fs::path Logs = Scratch("print");
  // Without the recursive option this copies only the files directly in the fixture's folder. The
  // folder is the test's own, so the path in the expected output below is built from Logs and not
  // written out.
  fs::copy(kFixtures / "shipped", Logs);
  RUN Run;
  Run.Scenario = "shipped";
  Run.Logs = Logs;
  Run.Bench = true;
  // A file the run should have left on the volume. There is none, so the verdict gets a failure
  // that comes neither from the run's outcome nor from a named check.
  Run.Kept = {"EFI/Zelmo/marks.csv"};
  RUN_OUTCOME Outcome;
  // Printed with one decimal as 4.2, not 4.3: 4.25 is exact in binary and lies halfway, and the
  // tie goes to the even digit.
  Outcome.ElapsedSeconds = 4.25;
  Outcome.Failures = {"no shutdown within 240 s"};
  JUDGEMENT Verdict;
  std::string Unknown;
  // One check that passes on this log and one that fails, so the list of failed checks in the
  // output must leave out quiet-marks.
  const std::vector<std::string> Names = {"quiet-marks", "client-version"};
  // True although the verdict is a failure, because the result says only that both names were
  // known. With an unknown name there would be no verdict worth printing, hence ASSERT.
  ASSERT_TRUE(Judge(Run, Names, Outcome, Verdict, Unknown));
  std::ostringstream Out;
  PrintJudgement(Run, Outcome, Verdict, Out);
  // Compared as a whole, so order, indentation and line ends all count. The run's own failure
  // comes first, then the missing file, then what the checks found. Only client-version is listed
  // as a failed log check, since the first two failures belong to no named check. The path of the
  // log closes a failed verdict; the passing one below has no such line.
  EXPECT_EQ(Out.str(),
            "bench shipped: FAIL (4.2 s)\n"
            "  no shutdown within 240 s\n"
            "  the run left no EFI/Zelmo/marks.csv on the volume\n"
            "  the sample client did not print version 0x01000000\n"
            "  failed log checks: client-version\n"
            "  log kept: " +
                (Logs / "serial.log").string() + "\n");

  Outcome = {5.0, {}};
  // With the file still asked for, the second verdict would fail for its absence and the short
  // PASS form would not be printed.
  Run.Kept.clear();
  // Verdict still holds the failures of the first call. The PASS line expected below shows that
  // Judge replaces them and does not add to them.
  ASSERT_TRUE(Judge(Run, std::vector<std::string>{"quiet-marks"}, Outcome, Verdict, Unknown));
  // Empties the buffer; otherwise the comparison below would see the first verdict's text in front
  // of the second.
  Out.str("");
  PrintJudgement(Run, Outcome, Verdict, Out);
  // The 21 is not the length of the list of names, which holds one. A pass is a single line, with
  // neither a list of failures nor the path of the log.
  EXPECT_EQ(Out.str(), "bench shipped: PASS (21 checks, 5.0 s)\n");
}

TEST(Json, TakesOneValueAndNothingElse) {
  struct ROW {
    const char *Text;
    bool Good;
  };
  const ROW Rows[] = {
      {R"({"a": [1, -2.5e3, "x\u00e9\ud83d\ude00", true, false, null], "b": {}})", true},
      {R"({"a": 1,})", false},
      {R"({"a" 1})", false},
      {R"([1 2])", false},
      {R"("\ud83d")", false},
      {R"(01)", false},
      {R"({"a": 1} x)", false},
      {"\"a\nb\"", false},
      {"", false},
  };
  for (const ROW &Row : Rows) {
    // Value and Error are new for each row, so a message left by an earlier text cannot show up
    // beside a later one.
    JSON Value;
    std::string Error;
    EXPECT_EQ(ParseJson(Row.Text, Value, Error), Row.Good) << Row.Text << ": " << Error;
  }
  // 200 opening brackets are matched by 200 closing ones, so the text is well formed and only its
  // depth can be the reason for refusing it.
  std::string Deep(200, '[');
  JSON Value;
  std::string Error;
  EXPECT_FALSE(ParseJson(Deep + std::string(200, ']'), Value, Error));
  // The reason is checked as well as the refusal; a parser that failed on this text for some other
  // cause would otherwise pass.
  EXPECT_NE(Error.find("nested too deep"), std::string::npos) << Error;
}

}  // namespace
