/*
 * Weighs the logs of one run and prints the verdict. Judge resolves the check names first, then
 * collects failures in a JUDGING: the run's own, missing kept files, a CPU exception, the bench
 * report and finally each named check through RunCheck. JUDGING reads each log on first use and
 * keeps it, so the checks share one copy. The verdict passes only when the list of failures ends
 * up empty, and PrintJudgement then writes it out.
 */
#include "Judge.h"

#include "JudgeText.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace ZelmoJudge {

namespace {

constexpr std::string_view kShellBanner = "UEFI Interactive Shell v";

}  // namespace

std::optional<std::string> JUDGING::File(const std::filesystem::path &Name) const {
  return ReadWholeFile(Run.Logs / Name);
}

const std::string &JUDGING::Serial() {
  if (!Serial_) {
    std::string Text = File("serial.log").value_or(std::string());
    // Removed before the text is cached, so searches and line splitting both see it without NULs.
    std::erase(Text, '\0');
    Serial_ = std::move(Text);
  }
  return *Serial_;
}

const std::vector<std::string> &JUDGING::SerialLines() {
  if (!SerialLines_) {
    SerialLines_ = SplitLines(Serial(), true);
  }
  return *SerialLines_;
}

const std::vector<std::string> *JUDGING::Console() {
  // The outer optional says whether the file was tried, the inner one whether it was there, so a
  // missing console.txt is not looked for again. Banners_ is filled in the same step and thus
  // never twice.
  if (!Console_) {
    const std::optional<std::string> Text = File("console.txt");
    Console_.emplace();
    if (Text) {
      Console_->emplace(SplitLines(*Text, false));
      for (std::size_t Index = 0; Index < (*Console_)->size(); Index++) {
        if ((**Console_)[Index].starts_with(kShellBanner)) {
          Banners_.push_back(Index);
        }
      }
    }
  }
  return *Console_ ? &**Console_ : nullptr;
}

int JUDGING::Boots() {
  // Banners_ is empty until the console has been read, so this call has to come first.
  Console();
  return static_cast<int>(Banners_.size());
}

std::optional<std::span<const std::string>> JUDGING::Boot(int Number) {
  const std::vector<std::string> *Lines = Console();
  if (Lines == nullptr || Number < 1 || static_cast<std::size_t>(Number) > Banners_.size()) {
    return std::nullopt;
  }
  const std::size_t First = Banners_[static_cast<std::size_t>(Number) - 1];
  const std::size_t End =
      static_cast<std::size_t>(Number) < Banners_.size() ? Banners_[static_cast<std::size_t>(Number)] : Lines->size();
  return std::span<const std::string>(Lines->data() + First, End - First);
}

const CHECK *FindCheck(std::string_view Name) {
  for (const CHECK &Check : Checks()) {
    if (Check.Name == Name) {
      return &Check;
    }
  }
  return nullptr;
}

namespace {

// The bench application's report: one PASS or FAIL line per check, then the end line with the
// counts, which must agree with the lines.
void JudgeBenchReport(JUDGING &Judging, JUDGEMENT &Verdict) {
  const std::regex PassLine = Pattern("^ZELMO-BENCH: check .* PASS");
  const std::regex FailLine = Pattern("^ZELMO-BENCH: check .* FAIL");
  const std::regex EndLine = Pattern("ZELMO-BENCH: end " + Judging.Run.Scenario + " checks ([0-9]+) failed ([0-9]+)");
  std::size_t Passed = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> End;
  std::vector<std::string> Failed;
  for (const std::string &Line : Judging.SerialLines()) {
    Passed += LineMatches(Line, PassLine) ? 1 : 0;
    std::smatch Match;
    // Only the first end line counts. A number too large for 64 bits falls back to 0 checks or 1
    // failure, and either makes the report fail.
    if (!End && std::regex_search(Line, Match, EndLine)) {
      End.emplace(Unsigned(Match.str(1)).value_or(0), Unsigned(Match.str(2)).value_or(1));
    }
    if (LineMatches(Line, FailLine)) {
      // FailLine is anchored to this prefix, so the line is long enough to cut it off. The lines
      // are held back so that the counts come first among the failures.
      Failed.push_back(WithoutCr(Line).substr(std::string_view("ZELMO-BENCH: check ").size()));
    }
  }
  if (!End) {
    Judging.Fail("the bench did not finish the scenario");
  } else {
    const auto [Total, FailedCount] = *End;
    if (FailedCount != 0) {
      Judging.Fail(std::to_string(FailedCount) + " of " + std::to_string(Total) + " checks failed");
    }
    // An end line with 12 checks and 0 failed beside 11 PASS lines is a failure too, as when a
    // line was lost from the log.
    if (Total != Passed) {
      Judging.Fail(std::to_string(Total) + " checks reported, " + std::to_string(Passed) + " PASS lines found");
    }
    if (Total <= 1) {
      Judging.Fail("the scenario checked nothing");
    }
  }
  for (std::string &Line : Failed) {
    Judging.Fail(std::move(Line));
  }
  Verdict.Summary = std::to_string(Passed) + " checks";
}

}  // namespace

void RunCheck(const CHECK &Check, JUDGING &Judging, JUDGEMENT &Verdict) {
  // Failures already holds what earlier steps found, so this check's own are recognised by the
  // growth of the list.
  const std::size_t Before = Judging.Failures.size();
  Judging.WeighedCount = 0;
  try {
    Check.Run(Judging);
  } catch (const std::exception &Error) {
    Judging.Fail(std::string(Check.Name) + ": the check stopped early: " + Error.what());
  }
  // A check that has already failed gets no second message for weighing nothing.
  if (Judging.Failures.size() == Before && Judging.WeighedCount == 0) {
    Judging.Fail(std::string(Check.Name) + ": the check weighed nothing");
  }
  if (Judging.Failures.size() != Before) {
    Verdict.FailedChecks.emplace_back(Check.Name);
  }
}

bool Judge(const RUN &Run, std::span<const std::string> CheckNames, const RUN_OUTCOME &Outcome, JUDGEMENT &Verdict,
           std::string &Unknown) {
  Verdict = {};
  std::vector<const CHECK *> Named;
  for (const std::string &Name : CheckNames) {
    // All names are resolved before the first check runs, so an unknown one leaves no half-made
    // verdict.
    const CHECK *Check = FindCheck(Name);
    if (Check == nullptr) {
      Unknown = Name;
      return false;
    }
    Named.push_back(Check);
  }
  JUDGING Judging(Run);
  Judging.Failures = Outcome.Failures;
  for (const std::string &Path : Run.Kept) {
    // Only the last part of the path counts, because the copies lie flat in the logs' folder:
    // `a/b.json` is looked for as `b.json`.
    if (!std::filesystem::is_regular_file(Run.Logs / std::filesystem::path(Path).filename())) {
      Judging.Fail("the run left no " + Path + " on the volume");
    }
  }
  if (!Run.EndsInDump && Contains(Judging.Serial(), "!!!! X64 Exception")) {
    Judging.Fail("the firmware reported a CPU exception");
  }
  if (Run.Bench) {
    JudgeBenchReport(Judging, Verdict);
  }
  if (Run.Shell) {
    Verdict.Summary = std::to_string(Judging.Boots()) + " boots";
  }
  for (const CHECK *Check : Named) {
    RunCheck(*Check, Judging, Verdict);
  }
  // Judging gives up its lists here, so this has to follow the last check.
  Verdict.Failures = std::move(Judging.Failures);
  Verdict.Notes = std::move(Judging.Notes);
  Verdict.Passed = Verdict.Failures.empty();
  return true;
}

void PrintJudgement(const RUN &Run, const RUN_OUTCOME &Outcome, const JUDGEMENT &Verdict, std::ostream &Out) {
  for (const std::string &Note : Verdict.Notes) {
    Out << Note << '\n';
  }
  std::vector<std::string> Parts;
  if (Verdict.Passed && !Verdict.Summary.empty()) {
    Parts.push_back(Verdict.Summary);
  }
  if (Outcome.ElapsedSeconds) {
    std::ostringstream Elapsed;
    Elapsed << std::fixed << std::setprecision(1) << *Outcome.ElapsedSeconds << " s";
    Parts.push_back(Elapsed.str());
  }
  Out << "bench " << Run.Scenario << ": " << (Verdict.Passed ? "PASS" : "FAIL");
  // The first part opens the bracket and later ones follow a comma, giving for example `PASS (12
  // checks, 3.4 s)`. A failed run shows at most the time.
  for (std::size_t Index = 0; Index < Parts.size(); Index++) {
    Out << (Index == 0 ? " (" : ", ") << Parts[Index];
  }
  Out << (Parts.empty() ? "" : ")") << '\n';
  if (Verdict.Passed) {
    return;
  }
  for (const std::string &Failure : Verdict.Failures) {
    Out << "  " << Failure << '\n';
  }
  if (!Verdict.FailedChecks.empty()) {
    Out << "  failed log checks:";
    for (const std::string &Check : Verdict.FailedChecks) {
      Out << ' ' << Check;
    }
    Out << '\n';
  }
  std::vector<std::filesystem::path> Kept;
  std::error_code Error;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto &Entry : std::filesystem::directory_iterator(Run.Logs, Error)) {
    if (Entry.path().extension() == ".log") {
      Kept.push_back(Entry.path());
    }
  }
  // Directory order is unspecified; sorting keeps the output the same from run to run. console.txt
  // is added afterwards and so comes last.
  std::sort(Kept.begin(), Kept.end());
  if (Run.Shell) {
    Kept.push_back(Run.Logs / "console.txt");
  }
  for (const std::filesystem::path &Path : Kept) {
    Out << "  log kept: " << Path.string() << '\n';
  }
}

}  // namespace ZelmoJudge
