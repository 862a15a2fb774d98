/*
 * Gives the checks their tools for text, files and other programs. Logs are read whole, split into
 * lines and searched with POSIX extended patterns; ExpectInBoot and RefuseInBoot combine these
 * steps for one shell boot and record the outcome in the JUDGING. The parsing and file helpers
 * report bad input as an empty optional, while Pattern throws on a bad expression. RunProgram
 * starts a child process and collects its output.
 */
#include "JudgeText.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ZelmoJudge {

// Makes raw log bytes visible on one line: a newline becomes |, a control byte ^ and a letter, and
// a byte from 0x80 up M- and its lower seven bits. So 0x0D shows as ^M and 0xE9 as M-i. The limit
// counts input bytes, so the result can be longer than 240.
std::string Shown(std::string_view Text) {
  constexpr std::size_t kMaximum = 240;
  std::string Result = "\"";
  for (std::size_t Index = 0; Index < Text.size() && Index < kMaximum; Index++) {
    unsigned char Byte = static_cast<unsigned char>(Text[Index]);
    if (Byte == '\n') {
      Result += '|';
      continue;
    }
    if (Byte >= 0x80) {
      Result += "M-";
      Byte &= 0x7F;
    }
    if (Byte == 0x7F) {
      Result += "^?";
    } else if (Byte < 0x20 && Byte != '\t') {
      Result += '^';
      Result += static_cast<char>(Byte + 0x40);
    } else {
      Result += static_cast<char>(Byte);
    }
  }
  return Result + "\"";
}

// Returns the text after the line of marker From up to the next marker To. A missing marker gives
// a bracketed message in place of the text, so a caller that compares the result shows the reason.
std::string Between(const std::string &Serial, std::string_view From, std::string_view To) {
  // The line end is part of the search, so marker `a` is not found in the line of marker `ab`.
  const std::string Begin = "ZELMO-BENCH: marker " + std::string(From) + "\r\n";
  const std::string End = "ZELMO-BENCH: marker " + std::string(To);
  const std::size_t Start = Serial.find(Begin);
  if (Start == std::string::npos) {
    return "<no marker " + std::string(From) + ">";
  }
  const std::size_t After = Start + Begin.size();
  const std::size_t Stop = Serial.find(End, After);
  if (Stop == std::string::npos) {
    return "<no marker " + std::string(To) + ">";
  }
  return Serial.substr(After, Stop - After);
}

// Throws std::regex_error when the expression does not compile; inside a check, RunCheck turns
// that into a failure.
std::regex Pattern(const std::string &Expression) { return std::regex(Expression, std::regex::extended); }

// Searches anywhere in the line, so a pattern for the whole line needs its own anchors.
bool LineMatches(const std::string &Line, const std::regex &Expression) { return std::regex_search(Line, Expression); }

bool AnyLineMatches(std::span<const std::string> Lines, const std::regex &Expression) {
  for (const std::string &Line : Lines) {
    if (LineMatches(Line, Expression)) {
      return true;
    }
  }
  return false;
}

std::size_t CountLinesMatching(std::span<const std::string> Lines, const std::regex &Expression) {
  std::size_t Count = 0;
  for (const std::string &Line : Lines) {
    Count += LineMatches(Line, Expression) ? 1 : 0;
  }
  return Count;
}

bool Contains(std::string_view Text, std::string_view Piece) { return Text.find(Piece) != std::string_view::npos; }

// A final newline adds no empty line, but empty lines in between are kept: `a\n\nb\n` gives a, an
// empty line and b. Without KeepCr one CR is dropped from the end of each line.
std::vector<std::string> SplitLines(std::string_view Text, bool KeepCr) {
  std::vector<std::string> Lines;
  std::size_t Start = 0;
  while (Start < Text.size()) {
    std::size_t End = Text.find('\n', Start);
    if (End == std::string_view::npos) {
      End = Text.size();
    }
    std::string_view Line = Text.substr(Start, End - Start);
    if (!KeepCr && !Line.empty() && Line.back() == '\r') {
      Line.remove_suffix(1);
    }
    Lines.emplace_back(Line);
    Start = End + 1;
  }
  return Lines;
}

std::vector<std::string> Words(std::string_view Line) {
  std::vector<std::string> Result;
  std::size_t Index = 0;
  while (Index < Line.size()) {
    while (Index < Line.size() && (Line[Index] == ' ' || Line[Index] == '\t')) {
      Index++;
    }
    const std::size_t Start = Index;
    while (Index < Line.size() && Line[Index] != ' ' && Line[Index] != '\t') {
      Index++;
    }
    // Blanks at the end of the line leave nothing between Start and Index, which must not count as
    // a word. A CR is no separator here and stays in its word.
    if (Index > Start) {
      Result.emplace_back(Line.substr(Start, Index - Start));
    }
  }
  return Result;
}

std::string WithoutCr(std::string_view Text) {
  std::string Result;
  Result.reserve(Text.size());
  for (char Character : Text) {
    if (Character != '\r') {
      Result += Character;
    }
  }
  return Result;
}

std::optional<std::uint64_t> Unsigned(std::string_view Text, int Base) {
  std::uint64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
  // from_chars stops at the first byte that is no digit, so End must be the end of the text: `12a`
  // gives nothing. A sign, a leading blank, a 0x prefix in base 16 and a value beyond 64 bits are
  // refused as well.
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) {
    return std::nullopt;
  }
  return Value;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path &Path) {
  // Binary mode keeps the CR bytes on every platform, which the serial log's lines and markers
  // rely on.
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    return std::nullopt;
  }
  std::ostringstream Text;
  // An empty file adds nothing and gives an empty string, which stays distinct from the nullopt of
  // a file that did not open.
  Text << Stream.rdbuf();
  return Text.str();
}

namespace {

void WeighInBoot(JUDGING &Judging, int Boot, const std::string &Expression, std::string_view What, bool Wanted) {
  Judging.Weighed();
  const auto Lines = Judging.Boot(Boot);
  // A missing boot fails in both directions: a refused pattern is not taken as absent from a boot
  // that never appeared.
  if (!Lines) {
    Judging.Fail("boot " + std::to_string(Boot) + ": not in console.txt");
    return;
  }
  if (AnyLineMatches(*Lines, Pattern(Expression)) != Wanted) {
    Judging.Fail("boot " + std::to_string(Boot) + ": " + std::string(What));
  }
}

}  // namespace

void ExpectInBoot(JUDGING &Judging, int Boot, const std::string &Expression, std::string_view What) {
  WeighInBoot(Judging, Boot, Expression, What, true);
}

void RefuseInBoot(JUDGING &Judging, int Boot, const std::string &Expression, std::string_view What) {
  WeighInBoot(Judging, Boot, Expression, What, false);
}

// Returns the exit status, also when it is not 0; nothing means that the program did not start or
// did not exit normally. Without MergeErrors the child's error output goes wherever this process's
// own goes.
std::optional<int> RunProgram(const std::vector<std::string> &Arguments, std::string &Output, bool MergeErrors) {
  Output.clear();
  if (Arguments.empty()) {
    return std::nullopt;
  }
  int Pipe[2];
  if (pipe(Pipe) != 0) {
    return std::nullopt;
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The child carries out these actions in the order added, so the write end is closed only after
  // it has been duplicated.
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  if (MergeErrors) {
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDERR_FILENO);
  }
  posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
  // A program that reads its input meets the end at once instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", 0, 0);
  std::vector<char *> Argv;
  for (const std::string &Argument : Arguments) {
    // The pointers borrow from Arguments, which outlives the spawn call; the list has to end in a
    // null pointer.
    Argv.push_back(const_cast<char *>(Argument.c_str()));
  }
  Argv.push_back(nullptr);
  pid_t Child = 0;
  const int Spawned = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // While this process held the write end open, the read loop below would never see the end of the
  // output.
  close(Pipe[1]);
  if (Spawned != 0) {
    close(Pipe[0]);
    return std::nullopt;
  }
  char Buffer[65536];
  for (;;) {
    // The output is drained before waiting, since a child that fills the pipe blocks until someone
    // reads it and would never exit.
    const ssize_t Got = read(Pipe[0], Buffer, sizeof(Buffer));
    if (Got > 0) {
      Output.append(Buffer, static_cast<std::size_t>(Got));
    } else if (Got == 0 || errno != EINTR) {
      break;
    }
  }
  close(Pipe[0]);
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0) {
    if (errno != EINTR) {
      return std::nullopt;
    }
  }
  if (!WIFEXITED(Status)) {
    return std::nullopt;
  }
  // posix_spawnp reports a program it could not find as the child's exit status 127.
  if (WEXITSTATUS(Status) == 127 && Output.empty()) {
    return std::nullopt;
  }
  return WEXITSTATUS(Status);
}

}  // namespace ZelmoJudge
