/*
 * Parses folded stack text into sorted stacks and hands them on as per-image totals or as a source
 * the report's renderers can walk. The file reader loads the text and passes it to the text
 * reader, which checks it line by line and stops at the first error. Totals and rendering both
 * rely on what parsing guarantees: no stack is without a frame, and stacks stand in frame order.
 */
#include "BootFolded.h"

#include <algorithm>
#include <map>

namespace ZelmoBoot {

namespace {

bool Fail(BOOT_CSV_ERROR &Error, std::string_view File, std::size_t Line, std::size_t Column, std::string What) {
  Error = {std::string(File), Line, Column, std::move(What)};
  return false;
}

// Splits at the last space, so frames may hold spaces: "a b;c 12" gives the frames "a b" and "c"
// and the count 12.
bool ReadLine(std::string_view Line, std::string_view File, std::size_t Number, FOLDED_STACK &Stack,
              BOOT_CSV_ERROR &Error) {
  const std::size_t Space = Line.rfind(' ');
  if (Space == std::string_view::npos) {
    return Fail(Error, File, Number, 1, "no count: a line is \"frame;frame;frame count\"");
  }
  const std::string_view Count = Line.substr(Space + 1);
  // Digits alone, at most 15 of them, keep std::stoull from throwing and the value below 10^15.
  if (Count.empty() || Count.size() > 15 ||
      !std::all_of(Count.begin(), Count.end(), [](char C) { return C >= '0' && C <= '9'; })) {
    return Fail(Error, File, Number, Space + 2, "the count is not a whole number of at most 15 digits");
  }
  Stack.Samples = std::stoull(std::string(Count));
  if (Stack.Samples == 0) {
    return Fail(Error, File, Number, Space + 2, "a count of 0 samples");
  }
  const std::string_view Frames = Line.substr(0, Space);
  for (std::size_t Start = 0;;) {
    // With no ';' left, End becomes the size. "a;" is refused: after "a", Start and End are both
    // 2, an empty frame.
    const std::size_t End = std::min(Frames.find(';', Start), Frames.size());
    if (End == Start) {
      return Fail(Error, File, Number, Start + 1, "an empty frame");
    }
    Stack.Frames.emplace_back(Frames.substr(Start, End - Start));
    if (End == Frames.size()) {
      break;
    }
    Start = End + 1;
  }
  for (std::size_t Column = 0; Column < Frames.size(); Column++) {
    const unsigned char Byte = static_cast<unsigned char>(Frames[Column]);
    if (Byte < 0x20 || Byte >= 0x7F) {
      return Fail(Error, File, Number, Column + 1, "a byte outside printable ASCII in a frame");
    }
  }
  Stack.Line = Number;
  return true;
}

// One REPORT_STACK serves every visit, so levels from Depth up may still hold an earlier stack's
// text.
void ForEachFolded(CONST VOID *Source, REPORT_STACK_VISIT Visit, VOID *Context) {
  const BOOT_SAMPLES &Samples = *static_cast<const BOOT_SAMPLES *>(Source);
  REPORT_STACK Stack;
  for (const FOLDED_STACK &Folded : Samples.Stacks) {
    Stack.Depth = std::min<std::size_t>(Folded.Frames.size(), kReportStackDepth);
    for (std::size_t Level = 0; Level < Stack.Depth; Level++) {
      Stack.Frames[Level].Length = 0;
      Stack.Frames[Level].Add(Folded.Frames[Level].c_str());
    }
    Stack.Samples = Folded.Samples;
    Visit(Context, Stack);
  }
}

}  // namespace

bool ReadBootFolded(std::string_view Text, std::string_view File, BOOT_SAMPLES &Samples, BOOT_CSV_ERROR &Error) {
  Samples = {};
  Error = {};
  if (Text.size() > kBootFoldedMaximumBytes) {
    return Fail(Error, File, 0, 0, "larger than " + std::to_string(kBootFoldedMaximumBytes >> 20) + " MiB");
  }
  // Filled apart from Samples, which stays empty if a later line fails.
  BOOT_SAMPLES Read;
  Read.File = std::string(File);
  std::size_t Number = 0;
  for (std::size_t Start = 0; Start < Text.size();) {
    const std::size_t End = Text.find('\n', Start);
    Number++;
    if (End == std::string_view::npos) {
      return Fail(Error, File, Number, Text.size() - Start + 1, "the last line has no end");
    }
    std::string_view Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') {
      Line.remove_suffix(1);
    }
    FOLDED_STACK Stack;
    if (!ReadLine(Line, File, Number, Stack, Error)) {
      return false;
    }
    Read.Total += Stack.Samples;
    // Checked after each line, so the sum stays below 2^48 + 10^15 and cannot wrap.
    if (Read.Total > kBootFoldedMaximumSamples) {
      return Fail(Error, File, Number, 1, "more than 2^48 samples in all");
    }
    Read.Stacks.push_back(std::move(Stack));
    Start = End + 1;
  }
  // Stacks with equal frames are not merged; they keep the file's order.
  std::stable_sort(Read.Stacks.begin(), Read.Stacks.end(),
                   [](const FOLDED_STACK &Left, const FOLDED_STACK &Right) { return Left.Frames < Right.Frames; });
  Samples = std::move(Read);
  return true;
}

bool ReadBootFoldedFile(const std::string &Path, BOOT_SAMPLES &Samples, BOOT_CSV_ERROR &Error) {
  // Cleared here too, since a failed read returns before ReadBootFolded can do it.
  Samples = {};
  std::string Text;
  return ReadBootTextFile(Path, kBootFoldedMaximumBytes, Text, Error) && ReadBootFolded(Text, Path, Samples, Error);
}

std::vector<std::pair<std::string, std::uint64_t>> SampledImages(const BOOT_SAMPLES &Samples) {
  std::map<std::string, std::uint64_t> Counts;
  for (const FOLDED_STACK &Stack : Samples.Stacks) {
    Counts[Stack.Frames[Stack.Frames.size() > 1 ? 1 : 0]] += Stack.Samples;
  }
  std::vector<std::pair<std::string, std::uint64_t>> Images(Counts.begin(), Counts.end());
  // The map yields names in order, and the stable sort keeps that order among equal counts.
  std::stable_sort(Images.begin(), Images.end(),
                   [](const auto &Left, const auto &Right) { return Left.second > Right.second; });
  return Images;
}

// The result points at Samples without copying it, so Samples must outlive every use of it.
REPORT_STACKS FoldedStacks(const BOOT_SAMPLES &Samples, std::uint64_t SampleNs) {
  return REPORT_STACKS{ForEachFolded, &Samples, SampleNs};
}

}  // namespace ZelmoBoot
