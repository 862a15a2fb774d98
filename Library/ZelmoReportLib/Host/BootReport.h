// One boot read from marks.csv, shown through the report's own model and renderers: the same
// nesting, table, picture and trace the firmware gives. A row without a duration is a region
// never ended, unless a later row is no deeper than it: a region never ended holds every region
// after it, so that one ended before its start (marks.csv leaves both durations empty).
#ifndef ZELMO_BOOT_REPORT_H_
#define ZELMO_BOOT_REPORT_H_

#include "BootCsv.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ZelmoBoot {

// Which regions to show. A region passes when it passes every filter that is set. Every filter
// but the module's keeps a passing region's enclosing regions too (they are at least as long, no
// deeper, and overlap the same window), so those regions keep their depth; with a module filter
// the regions of the other modules go, and the nesting is that of the regions left.
struct BOOT_FILTER {
  std::uint64_t MinimumDurationUs = 0;  // a region never ended lasts to the end of the boot
  std::vector<std::string> Modules;     // empty: every module
  std::uint32_t MaximumDepth = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t FromUs = 0;  // a region passes when any part of it lies within [From, To]
  std::uint64_t ToUs = std::numeric_limits<std::uint64_t>::max();
};

struct BOOT_VIEW {
  std::string Table;
  std::string Svg;
  std::size_t Shown = 0;
};

// The table, and the picture when Svg is set, of the regions that pass Filter.
BOOT_VIEW RenderBootView(const BOOT &Boot, const BOOT_FILTER &Filter, bool Svg);

// The report's boot.json of the whole boot.
std::string RenderBootTrace(const BOOT &Boot);

}  // namespace ZelmoBoot

#endif  // ZELMO_BOOT_REPORT_H_
