// The report's forms of one REPORT: the table for the console, marks.csv, timeline.svg and boot.json.
#ifndef ZELMO_REPORT_RENDER_H_
#define ZELMO_REPORT_RENDER_H_

#include <Uefi.h>

#include "ReportModel.h"
#include "ReportText.h"

struct REPORT_SAMPLING;

// Plain lines ending in "\n"; FrequencySource says where the counter frequency came from. With
// Sampling, the section "where the time went, sampled" comes before the boot records' sections.
VOID ReportRenderTable(CONST REPORT &Report, CONST CHAR8 *FrequencySource, CONST REPORT_SINK &Sink,
                       CONST REPORT_SAMPLING *Sampling = NULL);

// "start_us,duration_us,depth,module,token,handle", then one row per region in start order; lines
// end in CR LF. A region never ended, or ended before its start, has an empty duration.
VOID ReportRenderCsv(CONST REPORT &Report, CONST REPORT_SINK &Sink);

// One bar per region on its own row, in start order; a time axis in ms; one colour per module.
VOID ReportRenderSvg(CONST REPORT &Report, CONST REPORT_SINK &Sink);

// Trace Event JSON for trace viewers (Perfetto UI, Firefox Profiler, speedscope): one process, the
// boot, and one thread per track of REPORT_REGION::Track, each named by a metadata event; an "X"
// event per region with integer microseconds, a region never ended running to the end of the
// boot; an end before the start left out and counted in "otherData".
VOID ReportRenderTrace(CONST REPORT &Report, CONST REPORT_SINK &Sink);

struct REPORT_SVG_SIZE {
  UINT32 Width;
  UINT32 Height;
};
REPORT_SVG_SIZE ReportSvgSize(CONST REPORT &Report);

#endif  // ZELMO_REPORT_RENDER_H_
