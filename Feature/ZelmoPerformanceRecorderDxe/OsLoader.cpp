#include "OsLoader.h"

#include <Guid/EventGroup.h>
#include <Library/UefiBootServicesTableLib.h>

#include "RecorderLog.h"

namespace {
struct IMAGE_TIME {
  EFI_HANDLE Image;
  UINT64 Ticks;
};
// The images most recently loaded, with the start of their LoadImage: a loader that loaded more
// than this many images before the hand-over still finds its own load in mBootOptionLoad.
constexpr UINTN kLoadsKept = 16;

EFI_EVENT mReadyToBootEvent;
BOOLEAN mReadyToBootSeen;
// The log's count at the last ReadyToBoot: the boot option's records come at or after it.
UINTN mReadyToBootKey;
BOOLEAN mAwaitingLoad;
IMAGE_TIME mBootOptionLoad;
IMAGE_TIME mLoads[kLoadsKept];
UINTN mLoadCount;
}  // namespace

// The boot manager signals it for each boot option it tries; one that returns is followed by the
// next signal, so the last one is the option that called ExitBootServices.
VOID EFIAPI OsLoaderReadyToBoot(EFI_EVENT, VOID *) {
  CONST EFI_TPL Old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  mReadyToBootSeen = TRUE;
  mReadyToBootKey = RecorderLogCount();
  mAwaitingLoad = TRUE;
  mBootOptionLoad = {};
  RecorderLogAwaitBootOption();
  gBS->RestoreTPL(Old);
}

EFI_STATUS OsLoaderWatchBootManager(VOID) {
  if (gBS->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION || gBS->CreateEventEx == NULL) {
    return EFI_UNSUPPORTED;
  }
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OsLoaderReadyToBoot, NULL, &gEfiEventReadyToBootGuid,
                            &mReadyToBootEvent);
}

VOID OsLoaderNoteLoad(EFI_HANDLE Image, UINT64 StartTicks) {
  // Kept out of reach of timer callbacks that load an image of their own meanwhile.
  CONST EFI_TPL Old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  if (mAwaitingLoad) {
    mBootOptionLoad = {Image, StartTicks};
    mAwaitingLoad = FALSE;
  }
  mLoads[mLoadCount % kLoadsKept] = {Image, StartTicks};
  mLoadCount++;
  gBS->RestoreTPL(Old);
}

// Starts nest: the outermost start still open is the first one in the log. After a ReadyToBoot it
// is the first open since the signal (the boot option, whatever it started since); a start still
// open from before, such as a boot menu that booted the option, is the boot manager's, not the
// loader. Without the signal (a recorder loaded from the shell) it is the outermost start seen.
static UINTN LoaderStartRecord(VOID) {
  for (UINTN Key = mReadyToBootSeen ? mReadyToBootKey : 0; Key < RecorderLogCount(); Key++) {
    if (RecorderLogKind(Key) == ZelmoRecordImageStarted && !RecorderLogEnded(Key)) {
      return Key;
    }
  }
  return kNoBootRecord;
}

VOID OsLoaderTimes(UINT64 *LoadImageStart, UINT64 *StartImageStart) {
  GAUGE_DATA_ENTRY_EX *Start = NULL;
  if (EFI_ERROR(RecorderLogGet(LoaderStartRecord(), &Start))) {
    return;
  }
  *StartImageStart = Start->StartTimeStamp;
  if (mBootOptionLoad.Image != NULL && reinterpret_cast<UINTN>(mBootOptionLoad.Image) == Start->Handle) {
    *LoadImageStart = mBootOptionLoad.Ticks;
    return;
  }
  CONST UINTN Kept = mLoadCount < kLoadsKept ? mLoadCount : kLoadsKept;
  for (UINTN Back = 1; Back <= Kept; Back++) {
    CONST IMAGE_TIME &Load = mLoads[(mLoadCount - Back) % kLoadsKept];
    if (reinterpret_cast<UINTN>(Load.Image) == Start->Handle) {
      *LoadImageStart = Load.Ticks;
      return;
    }
  }
}

VOID OsLoaderForget(VOID) {
  mReadyToBootEvent = NULL;
  mReadyToBootSeen = FALSE;
  mReadyToBootKey = 0;
  mAwaitingLoad = FALSE;
  mBootOptionLoad = {};
  mLoadCount = 0;
}
