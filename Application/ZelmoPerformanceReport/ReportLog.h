// Reading a firmware recorder's log through the performance protocols. Portable, so that the host
// tests hand it recorders of any size.
#ifndef ZELMO_REPORT_LOG_H_
#define ZELMO_REPORT_LOG_H_

#include <Uefi.h>
#include <Protocol/Performance.h>

#include "ZelmoReportLib/ReportModel.h"

// Copies records from key 0 on, through GetGaugeEx when Extended is given, else through Basic's
// GetGauge, until a key answers an error or no entry, into Records[0..Capacity), and each one's
// kind into Kinds (when not NULL): the recorder's record kind from an extended record's
// identifier, a mark for every other. Returns the count copied; *Cut is TRUE when the log held a
// record past Capacity.
UINTN ReportReadLog(PERFORMANCE_EX_PROTOCOL *Extended, PERFORMANCE_PROTOCOL *Basic, GAUGE_DATA_ENTRY *Records,
                    REPORT_KIND *Kinds, UINTN Capacity, BOOLEAN *Cut);

#endif  // ZELMO_REPORT_LOG_H_
