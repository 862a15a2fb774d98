// zelmo-judge: the bench's verdict on what a run left.
//
//   zelmo-judge --scenario NAME --logs DIR [--source REPOSITORY] [--bench | --shell [--ends-in-dump]]
//               [--volume FILE=PATH]... [--kept PATH]... [--firmware CODE.fd] [--fwimage zelmo-fwimage]
//               [--elapsed SECONDS] [--failure TEXT]... [CHECK...]
//   zelmo-judge --known CHECK...     exit 0 when every name is a check
//   zelmo-judge --list               the checks, one a line
//
// Exit status: 0 when the scenario passed, 1 when it failed, 2 on bad use or a check that does
// not exist.
#include "Judge.h"

#include <charconv>
#include <cstring>
#include <iostream>

namespace {

int Usage(const std::string &What) {
  std::cerr << "zelmo-judge: " << What << "\n";
  return 2;
}

}  // namespace

int main(int Count, char **Arguments) {
  using namespace ZelmoJudge;
  RUN Run;
  RUN_OUTCOME Outcome;
  std::vector<std::string> CheckNames;
  bool Known = false;
  for (int Index = 1; Index < Count; Index++) {
    const std::string Argument = Arguments[Index];
    if (Argument == "--list") {
      for (const CHECK &Check : Checks()) {
        std::cout << Check.Name << '\n';
      }
      return 0;
    }
    if (Argument == "--known") {
      Known = true;
    } else if (Argument == "--bench") {
      Run.Bench = true;
    } else if (Argument == "--shell") {
      Run.Shell = true;
    } else if (Argument == "--ends-in-dump") {
      Run.EndsInDump = true;
    } else if (Argument.starts_with("--")) {
      if (Index + 1 >= Count) {
        return Usage(Argument + " needs a value");
      }
      const std::string Value = Arguments[++Index];
      if (Argument == "--scenario") {
        Run.Scenario = Value;
      } else if (Argument == "--logs") {
        Run.Logs = Value;
      } else if (Argument == "--source") {
        Run.Source = Value;
      } else if (Argument == "--firmware") {
        Run.Firmware = Value;
      } else if (Argument == "--fwimage") {
        Run.FirmwareTool = Value;
      } else if (Argument == "--kept") {
        Run.Kept.push_back(Value);
      } else if (Argument == "--failure") {
        Outcome.Failures.push_back(Value);
      } else if (Argument == "--volume") {
        const std::size_t Equals = Value.rfind('=');
        if (Equals == std::string::npos || Equals == 0 || Equals + 1 == Value.size()) {
          return Usage("--volume " + Value + " is not FILE=PATH");
        }
        Run.Volume.emplace_back(Value.substr(0, Equals), Value.substr(Equals + 1));
      } else if (Argument == "--elapsed") {
        double Seconds = 0;
        const auto [End, Error] = std::from_chars(Value.data(), Value.data() + Value.size(), Seconds);
        if (Error != std::errc() || End != Value.data() + Value.size() || Seconds < 0) {
          return Usage("--elapsed " + Value + " is not a number of seconds");
        }
        Outcome.ElapsedSeconds = Seconds;
      } else {
        return Usage("unknown argument " + Argument);
      }
    } else {
      CheckNames.push_back(Argument);
    }
  }
  for (const std::string &Name : CheckNames) {
    if (FindCheck(Name) == nullptr) {
      return Usage("no check named " + Name + " (zelmo-judge --list names them)");
    }
  }
  if (Known) {
    return 0;
  }
  if (Run.Scenario.empty() || Run.Logs.empty()) {
    return Usage("--scenario and --logs are required");
  }
  if (!std::filesystem::is_directory(Run.Logs)) {
    return Usage("--logs " + Run.Logs.string() + " is no folder");
  }
  if (Run.Bench && Run.Shell) {
    return Usage("--bench or --shell, not both");
  }
  if (Run.Source.empty()) {
    Run.Source = std::filesystem::current_path();
  }
  JUDGEMENT Verdict;
  std::string Unknown;
  if (!Judge(Run, CheckNames, Outcome, Verdict, Unknown)) {
    return Usage("no check named " + Unknown);
  }
  PrintJudgement(Run, Outcome, Verdict, std::cout);
  return Verdict.Passed ? 0 : 1;
}
