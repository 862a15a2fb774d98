// The bench's judge: what a run of one scenario left (its logs and the report's files) weighed
// by the scenario's named checks, in ordinary host C++. run-scenario.sh boots QEMU and hands the
// logs here; the same checks run on saved logs (zelmo-judge --logs) and in the host tests.
#ifndef ZELMO_JUDGE_H_
#define ZELMO_JUDGE_H_

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ZelmoJudge {

// What the scenario is, and where its run left its files.
struct RUN {
  std::string Scenario;
  std::filesystem::path Logs;    // serial.log, console.txt, a board's logs, the kept report files
  std::filesystem::path Source;  // the repository: the driver's source, the report's track checker
  // Each file on the volume and its path there (run-scenario.sh's --volume FILE=PATH).
  std::vector<std::pair<std::filesystem::path, std::string>> Volume;
  std::filesystem::path Firmware;      // the code image booted, when not Debian's
  std::filesystem::path FirmwareTool;  // zelmo-fwimage; empty: beside the image, ../HostTools/
  // Files the run copies from the volume into the logs' folder (run-scenario.sh's --keep PATH):
  // one missing fails the run.
  std::vector<std::string> Kept;
  bool Bench = false;       // the bench application ran, and its report is judged
  bool Shell = false;       // a shell session, its console in console.txt
  bool EndsInDump = false;  // the session ends in the exception dump
};

// One scenario's judging: the run's logs, read once, and the failures found in them.
class JUDGING {
 public:
  explicit JUDGING(const RUN &Run) : Run(Run) {}
  JUDGING(const JUDGING &) = delete;
  JUDGING &operator=(const JUDGING &) = delete;

  const RUN &Run;

  // serial.log without its NUL bytes, which no check looks for; empty when the run left none.
  const std::string &Serial();
  // The lines of serial.log, each with the CR of its CR LF kept.
  const std::vector<std::string> &SerialLines();
  // console.txt's lines (a shell session's console as a user reads it), or nothing without one.
  const std::vector<std::string> *Console();
  // The same lines, none without a console.txt.
  std::span<const std::string> ConsoleLines() {
    const std::vector<std::string> *Lines = Console();
    return Lines ? std::span<const std::string>(*Lines) : std::span<const std::string>();
  }
  // The lines of shell boot N (from its shell banner to the next), or nothing when the console
  // does not hold that boot.
  std::optional<std::span<const std::string>> Boot(int Number);
  // The shell banners in console.txt.
  int Boots();
  // A file of the logs' folder, whole; nothing when it is missing.
  std::optional<std::string> File(const std::filesystem::path &Name) const;

  void Fail(std::string What) { Failures.push_back(std::move(What)); }
  // Something that could have failed was weighed: a check that weighs nothing fails.
  void Weighed() { WeighedCount++; }
  // A line the judge prints above its verdict, such as how many rows a check read.
  void Note(std::string What) { Notes.push_back(std::move(What)); }

  std::vector<std::string> Failures;
  std::vector<std::string> Notes;
  std::size_t WeighedCount = 0;

 private:
  std::optional<std::string> Serial_;
  std::optional<std::vector<std::string>> SerialLines_;
  std::optional<std::optional<std::vector<std::string>>> Console_;
  std::vector<std::size_t> Banners_;  // the console line of each shell banner
};

using CHECK_FUNCTION = void (*)(JUDGING &);

struct CHECK {
  std::string_view Name;
  CHECK_FUNCTION Run;
};

// Every check a scenario can name (Checks.cpp), no name twice.
std::span<const CHECK> Checks();
const CHECK *FindCheck(std::string_view Name);

// A scenario names its checks in lower-case words joined by dashes, and one name is one check: a
// second row of a name would leave the scenario running whichever the lookup finds first.
constexpr bool CheckWellNamed(std::string_view Name) {
  if (Name.empty() || Name.front() == '-' || Name.back() == '-' || Name.find("--") != std::string_view::npos) {
    return false;
  }
  for (char Character : Name) {
    if (!((Character >= 'a' && Character <= 'z') || (Character >= '0' && Character <= '9') || Character == '-')) {
      return false;
    }
  }
  return true;
}

constexpr bool ChecksNamedOnceEach(std::span<const CHECK> Table) {
  for (std::size_t Index = 0; Index < Table.size(); Index++) {
    if (!CheckWellNamed(Table[Index].Name) || Table[Index].Run == nullptr) {
      return false;
    }
    for (std::size_t Other = Index + 1; Other < Table.size(); Other++) {
      if (Table[Index].Name == Table[Other].Name) {
        return false;
      }
    }
  }
  return true;
}

// What the script saw of the run itself: how long it took, and what failed before any log was
// read (QEMU's time limit, a file the run did not leave).
struct RUN_OUTCOME {
  std::optional<double> ElapsedSeconds;
  std::vector<std::string> Failures;
};

struct JUDGEMENT {
  bool Passed = false;
  std::vector<std::string> Failures;      // in the order found: the run's, the logs', the checks'
  std::vector<std::string> FailedChecks;  // the named checks that found a failure
  std::vector<std::string> Notes;
  std::string Summary;  // "12 checks" or "3 boots"
};

// One check on the logs. A check that throws (a pattern that does not compile, a file that cannot
// be read) stopped early, and one that weighed nothing could not have failed: both fail, and a
// check that failed is named in Verdict.FailedChecks.
void RunCheck(const CHECK &Check, JUDGING &Judging, JUDGEMENT &Verdict);

// The scenario's verdict: the run's own failures, a CPU exception in the serial log (unless the
// session ends in the dump), the bench application's report, and each named check. A name that
// is no check is refused (false, with Unknown set) before anything is read.
bool Judge(const RUN &Run, std::span<const std::string> CheckNames, const RUN_OUTCOME &Outcome, JUDGEMENT &Verdict,
           std::string &Unknown);

// The lines run-scenario.sh printed: "bench NAME: PASS (...)" or FAIL with a line per failure,
// the failed checks and the logs kept.
void PrintJudgement(const RUN &Run, const RUN_OUTCOME &Outcome, const JUDGEMENT &Verdict, std::ostream &Out);

}  // namespace ZelmoJudge

#endif  // ZELMO_JUDGE_H_
