// Two sets of boots side by side: each region matched by module, token and occurrence, each side
// the median of its boots, and a budget that a change may spend.
#ifndef ZELMO_BOOT_COMPARE_H_
#define ZELMO_BOOT_COMPARE_H_

#include "ZelmoReportLib/Host/BootCsv.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ZelmoBoot {

// What one side says of one region (or of the whole span) over its boots.
struct BOOT_SIDE {
  std::size_t Boots = 0;  // boots of the side that have the region at all
  std::size_t Ended = 0;  // of those, boots where it ended: the values below are theirs
  double MedianUs = 0;    // of an even count, the mean of the middle two
  std::uint64_t FastestUs = 0;
  std::uint64_t SlowestUs = 0;

  bool HasValue() const { return Ended != 0; }
  std::uint64_t SpreadUs() const { return SlowestUs - FastestUs; }
};

struct BOOT_COMPARE_ROW {
  std::string Module;
  std::string Token;
  std::uint32_t Occurrence = 1;  // the n-th region of this module and token in its boot
  BOOT_SIDE Before;
  BOOT_SIDE After;
  double DifferenceUs = 0;        // after - before, when both sides have a value
  std::optional<double> Percent;  // of before; none when before is 0 and after is not
  bool OverBudget = false;

  bool Comparable() const { return Before.HasValue() && After.HasValue(); }
};

struct BOOT_BUDGET {
  double Percent = 0;
  std::uint64_t FloorUs = 0;
};

struct BOOT_COMPARISON {
  std::vector<std::string> BeforeFiles;
  std::vector<std::string> AfterFiles;
  std::vector<std::string> Dropped;  // the first boot of each side, with --drop-first
  // On both sides: by the difference, largest growth first; rows without a value on a side last.
  std::vector<BOOT_COMPARE_ROW> Regions;
  std::vector<BOOT_COMPARE_ROW> Added;    // after only, slowest first
  std::vector<BOOT_COMPARE_ROW> Removed;  // before only, slowest first
  BOOT_COMPARE_ROW Span;                  // from each boot's first start to its last time
  std::optional<BOOT_BUDGET> Budget;
  std::size_t OverBudget = 0;  // rows of Regions and the span
};

// The latest start or end compare takes: 2^52 us, about 142 years. Below it every median, half
// microseconds included, every difference and every span is exact in a double, and the table and
// the JSON write them exactly; a boot past it is refused with the line of its first such row.
inline constexpr std::uint64_t kCompareLatestUs = std::uint64_t{1} << 52;

// False, with Error at the row, when a region of Boot starts or ends past kCompareLatestUs.
bool CheckComparable(const BOOT &Boot, BOOT_CSV_ERROR &Error);

// Both sides need at least one boot. A region on both sides that ended in a boot before and in no
// boot after is over any budget given: it stopped ending.
BOOT_COMPARISON CompareBoots(const std::vector<const BOOT *> &Before, const std::vector<const BOOT *> &After,
                             const std::optional<BOOT_BUDGET> &Budget);

// The span of one boot: from its earliest start to its latest start or end. A region never ended
// lasts to the end of its boot, which is that latest time: marks.csv tells no later one.
std::uint64_t BootSpanUs(const BOOT &Boot);

// The table for people (Colour: over-budget rows in red, for a terminal) and JSON for tools.
std::string RenderComparisonText(const BOOT_COMPARISON &Comparison, bool Colour);
std::string RenderComparisonJson(const BOOT_COMPARISON &Comparison);

// Text for JSON string content: quotes, backslashes and control bytes escaped, and every byte
// outside printable ASCII shown as '?', as the report shows it.
void AppendJsonString(std::string &Out, std::string_view Text);

}  // namespace ZelmoBoot

#endif  // ZELMO_BOOT_COMPARE_H_
