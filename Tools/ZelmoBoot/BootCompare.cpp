/*
 * Compares two sets of boots and writes the result as a text table or as JSON. CompareBoots
 * gathers the durations of each module, token and occurrence from both sides, reduces each side to
 * a median with its extremes, judges the change against the budget, and sorts the rows into
 * shared, added and removed. The two renderers read the finished BOOT_COMPARISON and work out no
 * median or verdict of their own. CheckComparable belongs before CompareBoots: nothing in the
 * comparison tests the time limit again, and its medians and differences are exact in a double
 * only within that limit.
 */
#include "BootCompare.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace ZelmoBoot {

// One pass takes the least start and the greatest end, so the regions may come in any order.
// Regions of 100 us lasting 50 us and of 400 us with no duration give First 100 and Last 400, a
// span of 300 us.
std::uint64_t BootSpanUs(const BOOT &Boot) {
  // With no region First would stay at UINT64_MAX and the subtraction at the end would wrap.
  if (Boot.Regions.empty()) {
    return 0;
  }
  std::uint64_t First = UINT64_MAX;
  std::uint64_t Last = 0;
  for (const BOOT_REGION &Region : Boot.Regions) {
    First = std::min(First, Region.StartUs);
    Last = std::max(Last, Region.StartUs + Region.DurationUs.value_or(0));
  }
  return Last - First;
}

// Stops at the first region past the limit, in the order the boot holds them; an end of exactly
// 2^52 us still passes. Error is written only on failure.
bool CheckComparable(const BOOT &Boot, BOOT_CSV_ERROR &Error) {
  for (const BOOT_REGION &Region : Boot.Regions) {
    // The reader keeps start + duration within 64 bits, so the sum cannot wrap.
    if (Region.StartUs + Region.DurationUs.value_or(0) > kCompareLatestUs) {
      Error = {Boot.File, Region.Line, 1,
               "start_us + duration_us is past the latest time compare carries exactly (2^52 us, about 142 years)"};
      return false;
    }
  }
  return true;
}

namespace {

// What one side gathers for one row before it becomes a BOOT_SIDE. Boots counts appearances and
// Ended holds a duration only for those that ended, so Ended is never longer than Boots.
struct VALUES {
  std::size_t Boots = 0;
  std::vector<std::uint64_t> Ended;
};

// Sorts the caller's Ended in place, so the order of the boots is lost afterwards. Durations 30,
// 10, 20 and 40 sort to 10, 20, 30, 40; Middle is 2 and the median (20 + 30) / 2 = 25.
BOOT_SIDE Summarise(VALUES &Values) {
  BOOT_SIDE Side;
  Side.Boots = Values.Boots;
  Side.Ended = Values.Ended.size();
  // The zeros left in the values here are no measurement: readers must ask HasValue() first, since
  // a region can also truly last 0 us.
  if (Values.Ended.empty()) {
    return Side;
  }
  std::vector<std::uint64_t> &Sorted = Values.Ended;
  std::sort(Sorted.begin(), Sorted.end());
  const std::size_t Middle = Sorted.size() / 2;
  Side.MedianUs = Sorted.size() % 2 == 1 ? static_cast<double>(Sorted[Middle])
                                         : (static_cast<double>(Sorted[Middle - 1]) + Sorted[Middle]) / 2;
  Side.FastestUs = Sorted.front();
  Side.SlowestUs = Sorted.back();
  return Side;
}

// Ended before, and present after but never ended there: not a value to compare, a regression.
bool StoppedEnding(const BOOT_COMPARE_ROW &Row) {
  return Row.Before.HasValue() && Row.After.Boots != 0 && !Row.After.HasValue();
}

// Fills the difference, the percentage and the verdict from Before and After, which must both be
// summarised already. With a budget of 10 % and 20 us, a median going from 200 to 230 grows by 30
// us and 15 % and is over; both limits must be exceeded, and growth equal to either one is still
// within.
void Difference(BOOT_COMPARE_ROW &Row, const std::optional<BOOT_BUDGET> &Budget) {
  if (!Row.Comparable()) {
    // A row with no value on a side has no difference to measure, so the only way it can be over
    // is to have stopped ending.
    Row.OverBudget = Budget && StoppedEnding(Row);
    return;
  }
  Row.DifferenceUs = Row.After.MedianUs - Row.Before.MedianUs;
  // Guards the division. From 0 to 0 is a change of 0 %, while from 0 to anything else Percent
  // stays empty.
  if (Row.Before.MedianUs != 0) {
    Row.Percent = Row.DifferenceUs * 100 / Row.Before.MedianUs;
  } else if (Row.DifferenceUs == 0) {
    Row.Percent = 0;
  }
  // Growth from nothing is more than any percentage; the floor alone decides it.
  Row.OverBudget = Budget && Row.DifferenceUs > static_cast<double>(Budget->FloorUs) &&
                   (!Row.Percent || *Row.Percent > Budget->Percent);
}

// Index 0 is before and 1 is after, the same numbering as Sides and Spans in CompareBoots.
struct ENTRY {
  VALUES Side[2];
};

// No two rows of a comparison share all three parts, so as a last tie-break this gives one fixed
// order although std::sort is not stable.
bool KeyLess(const BOOT_COMPARE_ROW &Left, const BOOT_COMPARE_ROW &Right) {
  return std::tie(Left.Module, Left.Token, Left.Occurrence) < std::tie(Right.Module, Right.Token, Right.Occurrence);
}

}  // namespace

BOOT_COMPARISON CompareBoots(const std::vector<const BOOT *> &Before, const std::vector<const BOOT *> &After,
                             const std::optional<BOOT_BUDGET> &Budget) {
  BOOT_COMPARISON Comparison;
  Comparison.Budget = Budget;

  // A module and token pair gets one number; its n-th region in a boot is entry Entries[Rows[pair][n]].
  std::unordered_map<std::string, std::uint32_t> Pairs;
  // Number and occurrence lead to an index into Entries. Regions A/x, B/y, A/x in a first boot get
  // the numbers 0, 1, 0 and the entries 0, 1, 2, so Rows[0] is {0, 2} and Rows[1] is {1}.
  std::vector<std::vector<std::size_t>> Rows;
  std::vector<ENTRY> Entries;
  // Runs parallel to Entries: both grow together, and the same index names the same row in each.
  std::vector<BOOT_COMPARE_ROW> Keys;
  // How often each pair has come up in the current boot, indexed by the pair's number.
  std::vector<std::uint32_t> Seen;
  std::string Key;
  VALUES Spans[2];
  const std::vector<const BOOT *> *Sides[2] = {&Before, &After};
  for (std::size_t Side = 0; Side < 2; Side++) {
    for (const BOOT *Boot : *Sides[Side]) {
      (Side == 0 ? Comparison.BeforeFiles : Comparison.AfterFiles).push_back(Boot->File);
      // Occurrences start again with each boot, while Pairs, Rows and Entries carry over from boot
      // to boot and from before to after; that is what matches the regions.
      Seen.assign(Rows.size(), 0);
      for (const BOOT_REGION &Region : Boot->Regions) {
        // No field holds a NUL, so the pair's key is unambiguous.
        Key.assign(Region.Module).push_back('\0');
        Key.append(Region.Token);
        // The number offered is the next free index of Rows; for a known pair try_emplace ignores
        // it and returns the number given earlier.
        const auto [Pair, New] = Pairs.try_emplace(Key, static_cast<std::uint32_t>(Rows.size()));
        if (New) {
          Rows.emplace_back();
          // Keeps Seen as long as Rows, so a pair first met in the middle of a boot can be counted
          // at once.
          Seen.push_back(0);
        }
        const std::uint32_t Number = Pair->second;
        const std::uint32_t Occurrence = Seen[Number]++;
        // Occurrence can equal the size but not pass it, because a boot reaches the n-th region of
        // a pair only after the ones before it have their entries.
        if (Occurrence == Rows[Number].size()) {
          Rows[Number].push_back(Entries.size());
          Entries.emplace_back();
          BOOT_COMPARE_ROW Row;
          Row.Module = Region.Module;
          Row.Token = Region.Token;
          Row.Occurrence = Occurrence + 1;
          Keys.push_back(std::move(Row));
        }
        // Taken after the growth above, since adding to Entries may move its elements and leave an
        // older reference dangling.
        VALUES &Values = Entries[Rows[Number][Occurrence]].Side[Side];
        Values.Boots++;
        if (Region.DurationUs) {
          Values.Ended.push_back(*Region.DurationUs);
        }
      }
      Spans[Side].Boots++;
      // Every boot adds a span, even one with no regions, whose span is 0; so each side that has a
      // boot has a median span.
      Spans[Side].Ended.push_back(BootSpanUs(*Boot));
    }
  }

  for (std::size_t Index = 0; Index < Entries.size(); Index++) {
    BOOT_COMPARE_ROW &Row = Keys[Index];
    Row.Before = Summarise(Entries[Index].Side[0]);
    Row.After = Summarise(Entries[Index].Side[1]);
    Difference(Row, Budget);
    // Each entry was made by a region of at least one side, so a row absent before must be present
    // after. Added and removed rows cannot be over budget, and so only shared rows are counted
    // here.
    if (Row.Before.Boots == 0) {
      Comparison.Added.push_back(std::move(Row));
    } else if (Row.After.Boots == 0) {
      Comparison.Removed.push_back(std::move(Row));
    } else {
      Comparison.OverBudget += Row.OverBudget;
      Comparison.Regions.push_back(std::move(Row));
    }
  }
  std::sort(Comparison.Regions.begin(), Comparison.Regions.end(),
            [](const BOOT_COMPARE_ROW &Left, const BOOT_COMPARE_ROW &Right) {
              // DifferenceUs is still its default 0 in a row that cannot be compared, so such rows
              // are set apart before differences are looked at.
              if (Left.Comparable() != Right.Comparable()) {
                return Left.Comparable();
              }
              if (Left.Comparable() && Left.DifferenceUs != Right.DifferenceUs) {
                return Left.DifferenceUs > Right.DifferenceUs;
              }
              return KeyLess(Left, Right);
            });
  // Builds a comparison for the side the pointer to member selects. A side with no value counts as
  // -1, which puts it after a real median of 0.
  auto Slowest = [](const BOOT_SIDE BOOT_COMPARE_ROW::*Side) {
    return [Side](const BOOT_COMPARE_ROW &Left, const BOOT_COMPARE_ROW &Right) {
      const double L = (Left.*Side).HasValue() ? (Left.*Side).MedianUs : -1;
      const double R = (Right.*Side).HasValue() ? (Right.*Side).MedianUs : -1;
      return L != R ? L > R : KeyLess(Left, Right);
    };
  };
  std::sort(Comparison.Added.begin(), Comparison.Added.end(), Slowest(&BOOT_COMPARE_ROW::After));
  std::sort(Comparison.Removed.begin(), Comparison.Removed.end(), Slowest(&BOOT_COMPARE_ROW::Before));

  Comparison.Span.Module = "";
  Comparison.Span.Token = "span";
  Comparison.Span.Before = Summarise(Spans[0]);
  Comparison.Span.After = Summarise(Spans[1]);
  // The span goes through the same budget as a region and can add one more to the count.
  Difference(Comparison.Span, Budget);
  Comparison.OverBudget += Comparison.Span.OverBudget;
  return Comparison;
}

// ---- Text

namespace {

std::string Format(const char *Pattern, double Value) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof(Buffer), Pattern, Value);
  return Buffer;
}

std::string Milliseconds(double Us) { return Format("%.3f", Us / 1000); }
std::string SignedMilliseconds(double Us) { return Format("%+.3f", Us / 1000); }
std::string Percent(const std::optional<double> &Value) { return Value ? Format("%+.1f%%", *Value) : "n/a"; }

// Replaces byte for byte, so the length does not change and WidthsOf may measure the raw names. A
// character of two UTF-8 bytes becomes two question marks.
std::string Printable(std::string_view Text) {
  std::string Result(Text);
  for (char &Character : Result) {
    const unsigned char Byte = static_cast<unsigned char>(Character);
    Character = Byte >= 0x20 && Byte < 0x7F ? Character : '?';
  }
  return Result;
}

// Text wider than the column is written whole rather than cut, which pushes the rest of that line
// to the right.
void Pad(std::string &Line, std::string_view Text, std::size_t Width, bool Right) {
  const std::size_t Fill = Text.size() < Width ? Width - Text.size() : 0;
  if (Right) {
    Line.append(Fill, ' ').append(Text);
  } else {
    Line.append(Text).append(Fill, ' ');
  }
}

// The starting widths are the lengths of the headings "module", "token" and "#", so that the
// headings fit above short names or an empty table.
struct TABLE {
  std::size_t ModuleWidth = 6;
  std::size_t TokenWidth = 5;
  std::size_t OccurrenceWidth = 1;
};

TABLE WidthsOf(const BOOT_COMPARISON &Comparison) {
  TABLE Table;
  for (const auto *Rows : {&Comparison.Regions, &Comparison.Added, &Comparison.Removed}) {
    for (const BOOT_COMPARE_ROW &Row : *Rows) {
      Table.ModuleWidth = std::max(Table.ModuleWidth, Row.Module.size());
      Table.TokenWidth = std::max(Table.TokenWidth, Row.Token.size());
      Table.OccurrenceWidth = std::max(Table.OccurrenceWidth, std::to_string(Row.Occurrence).size());
    }
  }
  return Table;
}

std::string Value(const BOOT_SIDE &Side) { return Side.HasValue() ? Milliseconds(Side.MedianUs) : "-"; }
// A single ended boot has no spread to speak of, so it shows "-" instead of a misleading 0.
std::string Spread(const BOOT_SIDE &Side) {
  return Side.Ended > 1 ? Milliseconds(static_cast<double>(Side.SpreadUs())) : "-";
}

// What the numbers do not say: a region missing from some boots, or not ended in some.
std::string Note(const BOOT_SIDE &Side, std::size_t SideBoots, const char *Name) {
  std::string Text;
  if (Side.Boots != 0 && Side.Boots < SideBoots) {
    Text = std::string(Name) + " in " + std::to_string(Side.Boots) + " of " + std::to_string(SideBoots) + " boots";
  }
  if (Side.Boots != 0 && Side.Ended < Side.Boots) {
    Text += Text.empty() ? std::string(Name) + " " : ", ";
    Text += Side.Ended == 0 ? "never ended" : "ended in " + std::to_string(Side.Ended);
  }
  return Text;
}

void AddNote(std::string &Notes, const std::string &Note) {
  if (!Note.empty()) {
    Notes += (Notes.empty() ? "  " : "; ") + Note;
  }
}

constexpr const char *kRed = "\x1b[31m";
constexpr const char *kPlain = "\x1b[0m";

// Widths are settled before any colour is added, so the escape sequences do not disturb the
// columns. The numeric widths 12, 9, 12, 9, 12 and 9 must agree with the fixed text in Heading.
void RegionLine(std::string &Out, const TABLE &Table, const BOOT_COMPARE_ROW &Row, const BOOT_COMPARISON &Comparison,
                bool Colour, bool Occurrence = true) {
  std::string Line = "  ";
  Pad(Line, Printable(Row.Module), Table.ModuleWidth, false);
  Line += "  ";
  Pad(Line, Printable(Row.Token), Table.TokenWidth, false);
  Line += "  ";
  Pad(Line, Occurrence ? std::to_string(Row.Occurrence) : "", Table.OccurrenceWidth, true);
  Pad(Line, Value(Row.Before), 12, true);
  Pad(Line, Spread(Row.Before), 9, true);
  Pad(Line, Value(Row.After), 12, true);
  Pad(Line, Spread(Row.After), 9, true);
  Pad(Line, Row.Comparable() ? SignedMilliseconds(Row.DifferenceUs) : "-", 12, true);
  Pad(Line, Row.Comparable() ? Percent(Row.Percent) : "-", 9, true);
  std::string Notes;
  AddNote(Notes, Note(Row.Before, Comparison.BeforeFiles.size(), "before"));
  AddNote(Notes, Note(Row.After, Comparison.AfterFiles.size(), "after"));
  AddNote(Notes, Row.OverBudget ? "over budget" : "");
  Line += Notes;
  // The colour is reset before the newline, so it does not run on into the next line.
  Out += Colour && Row.OverBudget ? kRed + Line + kPlain + "\n" : Line + "\n";
}

void Heading(std::string &Out, const TABLE &Table) {
  std::string Line = "  ";
  Pad(Line, "module", Table.ModuleWidth, false);
  Line += "  ";
  Pad(Line, "token", Table.TokenWidth, false);
  Line += "  ";
  Pad(Line, "#", Table.OccurrenceWidth, true);
  Out += Line + "   before ms   spread    after ms   spread     diff ms        %\n";
}

std::string Files(const std::vector<std::string> &Files) {
  std::string Text;
  for (const std::string &File : Files) {
    Text += (Text.empty() ? "" : ", ") + File;
  }
  return Text;
}

std::string Boots(std::size_t Count) { return std::to_string(Count) + (Count == 1 ? " boot" : " boots"); }
std::string Regions(std::size_t Count) { return std::to_string(Count) + (Count == 1 ? " region" : " regions"); }

std::string BudgetText(const BOOT_BUDGET &Budget) {
  return "more than " + Format("%g", Budget.Percent) + " % and more than " + std::to_string(Budget.FloorUs) + " us";
}

std::string RowName(const BOOT_COMPARE_ROW &Row) {
  return Printable(Row.Module) + " " + Printable(Row.Token) + " #" + std::to_string(Row.Occurrence);
}

}  // namespace

std::string RenderComparisonText(const BOOT_COMPARISON &Comparison, bool Colour) {
  std::string Out;
  Out += "Before: " + Boots(Comparison.BeforeFiles.size()) + " (" + Files(Comparison.BeforeFiles) + ")\n";
  Out += "After:  " + Boots(Comparison.AfterFiles.size()) + " (" + Files(Comparison.AfterFiles) + ")\n";
  if (!Comparison.Dropped.empty()) {
    Out += "Dropped, as the first boot of its side: " + Files(Comparison.Dropped) + "\n";
  }
  Out += "Each side: the median of its boots; spread: its slowest boot less its fastest.\n";
  const TABLE Table = WidthsOf(Comparison);

  Out += "\nOn both sides: " + Regions(Comparison.Regions.size()) + ", largest growth first\n";
  if (!Comparison.Regions.empty()) {
    Heading(Out, Table);
  }
  for (const BOOT_COMPARE_ROW &Row : Comparison.Regions) {
    RegionLine(Out, Table, Row, Comparison, Colour);
  }
  Out += "\nAdded (after only): " + Regions(Comparison.Added.size()) + "\n";
  if (!Comparison.Added.empty()) {
    Heading(Out, Table);
  }
  for (const BOOT_COMPARE_ROW &Row : Comparison.Added) {
    RegionLine(Out, Table, Row, Comparison, Colour);
  }
  Out += "\nRemoved (before only): " + Regions(Comparison.Removed.size()) + "\n";
  if (!Comparison.Removed.empty()) {
    Heading(Out, Table);
  }
  for (const BOOT_COMPARE_ROW &Row : Comparison.Removed) {
    RegionLine(Out, Table, Row, Comparison, Colour);
  }

  Out += "\nWhole boot, from the first start to the last time:\n";
  TABLE SpanTable = Table;
  SpanTable.ModuleWidth = std::max<std::size_t>(SpanTable.ModuleWidth, 4);
  Heading(Out, SpanTable);
  // A copy, because the comparison is constant and the label "boot" is for the table alone; the
  // occurrence column is left blank for this line.
  BOOT_COMPARE_ROW Span = Comparison.Span;
  Span.Module = "boot";
  RegionLine(Out, SpanTable, Span, Comparison, Colour, false);

  if (Comparison.Budget) {
    Out += "\nBudget: growth by " + BudgetText(*Comparison.Budget) + ": ";
    Out += Comparison.OverBudget == 0 ? "within\n" : std::to_string(Comparison.OverBudget) + " over\n";
    for (const BOOT_COMPARE_ROW &Row : Comparison.Regions) {
      if (Row.OverBudget && Row.Comparable()) {
        Out += "  over: " + RowName(Row) + " " + SignedMilliseconds(Row.DifferenceUs) + " ms (" + Percent(Row.Percent) +
               ")\n";
      } else if (Row.OverBudget) {
        Out += "  over: " + RowName(Row) + " never ended after, " + Milliseconds(Row.Before.MedianUs) + " ms before\n";
      }
    }
    if (Comparison.Span.OverBudget) {
      Out += "  over: the whole boot's span " + SignedMilliseconds(Comparison.Span.DifferenceUs) + " ms (" +
             Percent(Comparison.Span.Percent) + ")\n";
    }
  }
  return Out;
}

// ---- JSON

void AppendJsonString(std::string &Out, std::string_view Text) {
  Out.push_back('"');
  for (const char Character : Text) {
    const unsigned char Byte = static_cast<unsigned char>(Character);
    if (Character == '"' || Character == '\\') {
      Out.push_back('\\');
      Out.push_back(Character);
    } else {
      Out.push_back(Byte >= 0x20 && Byte < 0x7F ? Character : '?');
    }
  }
  Out.push_back('"');
}

namespace {

// A median of 25 is written as 25, one of 12.5 as 12.500, and a percentage of 33.3333 as 33.333.
std::string JsonNumber(double Value) {
  // Medians are whole or half microseconds; percentages get three decimals. A whole value is
  // written as an integer once it is known to be one that a double holds exactly; a larger one
  // (only a budget can be, since times stop at kCompareLatestUs) in fifteen significant digits.
  constexpr double kExactWhole = 9007199254740992.0;  // 2^53
  char Buffer[64];
  // The bound is tested first, so the cast to a 64-bit integer is reached only by values that fit.
  if (std::fabs(Value) < kExactWhole && Value == std::trunc(Value)) {
    std::snprintf(Buffer, sizeof(Buffer), "%" PRId64, static_cast<std::int64_t>(Value));
  } else if (std::fabs(Value) < kExactWhole) {
    std::snprintf(Buffer, sizeof(Buffer), "%.3f", Value);
  } else {
    std::snprintf(Buffer, sizeof(Buffer), "%.15g", Value);
  }
  return Buffer;
}

// A side without a value keeps its keys with null, so a reader finds the same fields in each row
// and cannot take a missing time for 0.
void JsonSide(std::string &Out, const BOOT_SIDE &Side) {
  Out += "{\"boots\":" + std::to_string(Side.Boots) + ",\"ended\":" + std::to_string(Side.Ended);
  if (Side.HasValue()) {
    Out += ",\"median_us\":" + JsonNumber(Side.MedianUs) + ",\"fastest_us\":" + std::to_string(Side.FastestUs) +
           ",\"slowest_us\":" + std::to_string(Side.SlowestUs);
  } else {
    Out += ",\"median_us\":null,\"fastest_us\":null,\"slowest_us\":null";
  }
  Out += "}";
}

// Key is false for the span, which is no module's region and so carries no module, token or
// occurrence.
void JsonRow(std::string &Out, const BOOT_COMPARE_ROW &Row, bool Key) {
  Out += "{";
  if (Key) {
    Out += "\"module\":";
    AppendJsonString(Out, Row.Module);
    Out += ",\"token\":";
    AppendJsonString(Out, Row.Token);
    Out += ",\"occurrence\":" + std::to_string(Row.Occurrence) + ",";
  }
  Out += "\"before\":";
  JsonSide(Out, Row.Before);
  Out += ",\"after\":";
  JsonSide(Out, Row.After);
  if (Row.Comparable()) {
    Out += ",\"difference_us\":" + JsonNumber(Row.DifferenceUs) +
           ",\"percent\":" + (Row.Percent ? JsonNumber(*Row.Percent) : "null");
  } else {
    Out += ",\"difference_us\":null,\"percent\":null";
  }
  Out += std::string(",\"over_budget\":") + (Row.OverBudget ? "true" : "false") + "}";
}

void JsonFiles(std::string &Out, const std::vector<std::string> &Files) {
  Out += "[";
  for (std::size_t Index = 0; Index < Files.size(); Index++) {
    Out += Index == 0 ? "" : ",";
    AppendJsonString(Out, Files[Index]);
  }
  Out += "]";
}

void JsonRows(std::string &Out, const std::vector<BOOT_COMPARE_ROW> &Rows) {
  Out += "[";
  for (std::size_t Index = 0; Index < Rows.size(); Index++) {
    Out += Index == 0 ? "\n    " : ",\n    ";
    JsonRow(Out, Rows[Index], true);
  }
  Out += Rows.empty() ? "]" : "\n  ]";
}

}  // namespace

std::string RenderComparisonJson(const BOOT_COMPARISON &Comparison) {
  std::string Out = "{\n  \"before\": ";
  JsonFiles(Out, Comparison.BeforeFiles);
  Out += ",\n  \"after\": ";
  JsonFiles(Out, Comparison.AfterFiles);
  Out += ",\n  \"dropped\": ";
  JsonFiles(Out, Comparison.Dropped);
  Out += ",\n  \"regions\": ";
  JsonRows(Out, Comparison.Regions);
  Out += ",\n  \"added\": ";
  JsonRows(Out, Comparison.Added);
  Out += ",\n  \"removed\": ";
  JsonRows(Out, Comparison.Removed);
  Out += ",\n  \"span\": ";
  JsonRow(Out, Comparison.Span, false);
  Out += ",\n  \"budget\": ";
  // Without a budget this is null, and over_budget is false in every row.
  if (Comparison.Budget) {
    Out += "{\"percent\":" + JsonNumber(Comparison.Budget->Percent) +
           ",\"floor_us\":" + std::to_string(Comparison.Budget->FloorUs) +
           ",\"over\":" + std::to_string(Comparison.OverBudget) + "}";
  } else {
    Out += "null";
  }
  return Out + "\n}\n";
}

}  // namespace ZelmoBoot
