#include "ReportLog.h"

UINTN ReportReadLog(PERFORMANCE_EX_PROTOCOL *Extended, PERFORMANCE_PROTOCOL *Basic, GAUGE_DATA_ENTRY *Records,
                    UINTN Capacity, BOOLEAN *Cut) {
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
  }
  return Count;
}
