#include "ReportLog.h"

#include <Protocol/ZelmoPerformanceRecorder.h>

static_assert(static_cast<UINT32>(REPORT_KIND::Mark) == ZelmoRecordMark, "the report's kinds are the recorder's");
static_assert(static_cast<UINT32>(REPORT_KIND::ImageLoaded) == ZelmoRecordImageLoaded, "the same");
static_assert(static_cast<UINT32>(REPORT_KIND::ImageStarted) == ZelmoRecordImageStarted, "the same");
static_assert(static_cast<UINT32>(REPORT_KIND::ControllerConnected) == ZelmoRecordControllerConnected, "the same");

UINTN ReportReadLog(PERFORMANCE_EX_PROTOCOL *Extended, PERFORMANCE_PROTOCOL *Basic, GAUGE_DATA_ENTRY *Records,
                    REPORT_KIND *Kinds, UINTN Capacity, BOOLEAN *Cut) {
  *Cut = FALSE;
  if (Extended == NULL && Basic == NULL) {
    return 0;
  }
  UINTN Count = 0;
  for (;; Count++) {
    VOID *Entry = NULL;
    CONST EFI_STATUS Status = Extended != NULL ? Extended->GetGaugeEx(Count, &Entry) : Basic->GetGauge(Count, &Entry);
    if (EFI_ERROR(Status) || Entry == NULL) {
      break;
    }
    if (Count == Capacity) {
      *Cut = TRUE;
      break;
    }
    // The extended record begins with the basic one; a copy, since the log may grow meanwhile.
    Records[Count] = *static_cast<CONST GAUGE_DATA_ENTRY *>(Entry);
    if (Kinds != NULL) {
      // Only the extended record has an identifier; the basic protocol's records are all marks, as
      // a token alone cannot tell the recorder's records from a caller's of the same name.
      Kinds[Count] =
          Extended != NULL
              ? static_cast<REPORT_KIND>(ZelmoRecordKindOf(static_cast<CONST GAUGE_DATA_ENTRY_EX *>(Entry)->Identifier))
              : REPORT_KIND::Mark;
    }
  }
  return Count;
}
