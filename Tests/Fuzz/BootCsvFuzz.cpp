// zelmo-boot's reader of marks.csv over any bytes. The input is the file itself, so a seed is a
// marks.csv. Properties: a file either reads whole or gives an error with a place inside it; what
// reads back holds only what the report can write; a boot written again by a writer of this
// target's own (every field quoted, every text guarded) reads back the same; a boot compared with
// itself matches every region to itself, and its JSON carries every duration exactly unless
// compare refuses the boot at a row; and the report's model takes what the reader gives.
#include "FuzzInput.h"
#include "Tools/ZelmoBoot/BootCompare.h"
#include "ZelmoReportLib/Host/BootCsv.h"
#include "ZelmoReportLib/Host/BootReport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using Fuzz::Require;
using namespace ZelmoBoot;

// Doubles each quote inside the text and wraps the result in quotes. With Guard an apostrophe goes
// first, inside the quotes: a"b becomes "'a""b". The reader has to drop that apostrophe again, or
// the comparison after rewriting fails.
std::string Quoted(std::string_view Text, bool Guard) {
  std::string Field = Guard ? "\"'" : "\"";
  for (const char Character : Text) {
    Field += Character == '"' ? "\"\"" : std::string(1, Character);
  }
  return Field + "\"";
}

// The kind column only where the file had one: a row without it is a mark, and the reader takes
// none but the report's words in it.
std::string Rewritten(const BOOT &Boot) {
  std::string Text = Boot.HasKind ? "start_us,duration_us,depth,module,token,handle,kind\n"
                                  : "start_us,duration_us,depth,module,token,handle\n";
  for (const BOOT_REGION &Region : Boot.Regions) {
    char Handle[24];
    std::snprintf(Handle, sizeof(Handle), "0x%llx", static_cast<unsigned long long>(Region.Handle));
    Text += Quoted(std::to_string(Region.StartUs), false) + "," +
            (Region.DurationUs ? Quoted(std::to_string(*Region.DurationUs), false) : std::string()) + "," +
            std::to_string(Region.Depth) + "," + Quoted(Region.Module, true) + "," + Quoted(Region.Token, true) + "," +
            Handle + (Boot.HasKind ? "," + Quoted(Region.Kind, true) : std::string()) + "\r\n";
  }
  return Text;
}

// Checks an accepted boot against the raw text it came from, using line ends counted here and not
// the reader's own figures.
void CheckRead(const BOOT &Boot, std::string_view Text) {
  std::size_t LineEnds = 0;
  for (const char Character : Text) {
    LineEnds += Character == '\n';
  }
  Require(Boot.Regions.size() < LineEnds + 1, "a region per row at most");
  for (const BOOT_REGION &Region : Boot.Regions) {
    Require(Region.Module.size() <= kBootTextMaximum && Region.Token.size() <= kBootTextMaximum &&
                Region.Kind.size() <= kBootTextMaximum,
            "no text longer than the report keeps");
    Require(Region.Module.find('\0') == std::string::npos && Region.Token.find('\0') == std::string::npos,
            "no NUL in the text");
    // The start is tested first, so the subtraction cannot wrap below zero. Comparing the duration
    // with the room left also avoids adding two large numbers, whose sum could overflow and look
    // small.
    Require(
        Region.StartUs <= kBootLatestUs && (!Region.DurationUs || *Region.DurationUs <= kBootLatestUs - Region.StartUs),
        "every end within the largest time");
    Require(Region.Line >= 2 && Region.Line <= LineEnds, "a region's line inside the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const std::string_view Text(reinterpret_cast<const char *>(Data), Size);
  BOOT Boot;
  BOOT_CSV_ERROR Error;
  if (!ReadBootCsv(Text, "fuzz.csv", Boot, Error)) {
    Require(Boot.Regions.empty(), "nothing half-read");
    Require(Error.Line >= 1 && Error.Column >= 1 && !Error.What.empty(), "an error has a place and a reason");
    std::size_t Lines = 1;
    for (const char Character : Text) {
      Lines += Character == '\n';
    }
    Require(Error.Line <= Lines, "an error's line inside the file", Error.Message());
    Require(Error.Message().rfind("fuzz.csv:", 0) == 0, "an error names the file");
    return 0;
  }
  CheckRead(Boot, Text);

  if (Size != 0) {
    BOOT_CSV_LIMITS Limits;
    Limits.MaximumBytes = Size - 1;
    BOOT Small;
    Require(!ReadBootCsv(Text, "fuzz.csv", Small, Error, Limits), "a file past the limit is refused");
  }

  BOOT Again;
  const std::string Written = Rewritten(Boot);
  Require(ReadBootCsv(Written, "again.csv", Again, Error), "a boot written again reads",
          Error.Message() + "\n" + Written);
  Require(Again.Regions.size() == Boot.Regions.size(), "as many regions written again");
  for (std::size_t Index = 0; Index < Boot.Regions.size(); Index++) {
    const BOOT_REGION &Left = Boot.Regions[Index];
    const BOOT_REGION &Right = Again.Regions[Index];
    Require(Left.StartUs == Right.StartUs && Left.DurationUs == Right.DurationUs && Left.Depth == Right.Depth &&
                Left.Module == Right.Module && Left.Token == Right.Token && Left.Handle == Right.Handle &&
                Left.Kind == Right.Kind,
            "a region written again reads the same", Written);
  }

  const std::vector<const BOOT *> Side = {&Boot};
  const BOOT_COMPARISON Comparison = CompareBoots(Side, Side, BOOT_BUDGET{0, 0});
  Require(Comparison.Added.empty() && Comparison.Removed.empty(), "a boot has every region of itself");
  Require(Comparison.OverBudget == 0, "a boot is within any budget of itself");
  std::size_t Matched = 0;
  for (const BOOT_COMPARE_ROW &Row : Comparison.Regions) {
    Require(Row.Before.Boots == 1 && Row.After.Boots == 1 && Row.DifferenceUs == 0, "each region matches itself");
    Matched++;
  }
  Require(Matched <= Boot.Regions.size(), "no more rows than regions");
  const std::string Json = RenderComparisonJson(Comparison);
  Require(!RenderComparisonText(Comparison, false).empty() && !Json.empty(), "the comparison renders");
  BOOT_CSV_ERROR Refusal;
  if (!CheckComparable(Boot, Refusal)) {
    Require(Refusal.Line >= 2 && Refusal.Message().rfind("fuzz.csv:", 0) == 0, "compare refuses at a row",
            Refusal.Message());
  } else {
    // One boot a side: each median is the region's one duration, and the JSON carries it exactly.
    for (const BOOT_COMPARE_ROW &Row : Comparison.Regions) {
      if (Row.Before.HasValue()) {
        const std::string Value = std::to_string(Row.Before.FastestUs);
        Require(Json.find("\"median_us\":" + Value + ",\"fastest_us\":" + Value) != std::string::npos,
                "a median carried exactly", Value);
      }
    }
  }

  const BOOT_VIEW View = RenderBootView(Boot, BOOT_FILTER{}, true);
  Require(View.Shown == Boot.Regions.size(), "the report's model takes every region read");
  return 0;
}
