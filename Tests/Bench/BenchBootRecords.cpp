/*
 * Runs two bench scenarios against a recorder that wraps boot services, checking that callers
 * still get the firmware's answers, that each checked call leaves an ended record, and that the
 * boot services table keeps a valid CRC32. The first scenario starts a handle that is no image and
 * then one image twice; the second puts another wrapper on top of the recorder's and later removes
 * it. Both go through LoadRecorder first, because the record checks read the log through the
 * protocol pointer it stores.
 */
#include "BenchBootRecords.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

#include "BenchConsole.h"
#include "BenchVolume.h"

namespace {

PERFORMANCE_EX_PROTOCOL *mRecorder;

// The result of LocateProtocol is not looked at; a pointer still NULL is what marks the protocol
// as absent. A scenario stops when this returns false, since NewestRecord uses mRecorder
// unchecked.
BOOLEAN LoadRecorder(VOID) {
  BenchStartRecorder();
  VOID *Extended = NULL;
  gBS->LocateProtocol(&gPerformanceExProtocolGuid, NULL, &Extended);
  mRecorder = static_cast<PERFORMANCE_EX_PROTOCOL *>(Extended);
  BenchCheck("crc-valid-after-recorder", BenchBootServicesCrcValid());
  return BenchCheck("recorder-protocols-installed", mRecorder != NULL);
}

// The newest record of Kind for Handle: found, and whether it was ended.
struct FOUND {
  BOOLEAN Found;
  BOOLEAN Ended;
};

// Walks the log from key 0 until a call fails or yields no entry. Later matches overwrite earlier
// ones, so with matches at keys 2 and 5 the answer describes key 5. An end time of 0 counts as
// still open.
FOUND NewestRecord(ZELMO_RECORD_KIND Kind, EFI_HANDLE Handle) {
  FOUND Result = {FALSE, FALSE};
  VOID *Entry = NULL;
  for (UINTN Key = 0; !EFI_ERROR(mRecorder->GetGaugeEx(Key, &Entry)) && Entry != NULL; Key++) {
    CONST auto &Record = *static_cast<CONST GAUGE_DATA_ENTRY_EX *>(Entry);
    if (ZelmoRecordKindOf(Record.Identifier) == Kind && Record.Handle == reinterpret_cast<UINTN>(Handle)) {
      Result = {TRUE, Record.EndTimeStamp != 0};
    }
  }
  return Result;
}

VOID CheckRegion(CONST CHAR8 *Name, ZELMO_RECORD_KIND Kind, EFI_HANDLE Handle) {
  CONST FOUND Region = NewestRecord(Kind, Handle);
  BenchCheck(Name, Region.Found && Region.Ended,
             BENCH_LINE().Add(!Region.Found  ? "missing"
                              : Region.Ended ? "ended"
                                             : "open"));
}

// A handle the firmware knows that is no image, with nothing a driver would take.
EFI_GUID mPlainGuid = {0x5A454C4D, 0x4F42, 0x5252, {0x4E, 0x4F, 0x49, 0x4D, 0x41, 0x47, 0x45, 0x21}};
UINT8 mPlainInterface;

// A NULL handle on input makes the firmware create a new one, so each call gives a handle with no
// earlier records.
EFI_HANDLE PlainHandle(VOID) {
  EFI_HANDLE Handle = NULL;
  gBS->InstallMultipleProtocolInterfaces(&Handle, &mPlainGuid, &mPlainInterface, NULL);
  return Handle;
}

// ---- The second wrapper: the bench's, installed after the recorder's as any driver would.
EFI_IMAGE_START mNextStartImage;
EFI_CONNECT_CONTROLLER mNextConnectController;
UINTN mWrappedStarts;
UINTN mWrappedConnects;

EFI_STATUS EFIAPI BenchStartImage(EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData) {
  mWrappedStarts++;
  return mNextStartImage(Image, ExitDataSize, ExitData);
}

EFI_STATUS EFIAPI BenchConnectController(EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                         EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive) {
  mWrappedConnects++;
  return mNextConnectController(Controller, Drivers, Remaining, Recursive);
}

// The checksum covers the header that holds it, so the field must be 0 while the sum is taken.
// Call this after the last change to the table.
VOID StoreCrc(VOID) {
  gBS->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  gBS->CalculateCrc32(gBS, gBS->Hdr.HeaderSize, &Crc);
  gBS->Hdr.CRC32 = Crc;
}

}  // namespace

BOOLEAN BenchBootServicesCrcValid(VOID) {
  // The field is zeroed in a copy so that the live table stays untouched. Being static, the copy
  // takes no stack space.
  static EFI_BOOT_SERVICES Copy;
  // The checksum spans HeaderSize bytes, so a table of another size could not be checked through
  // this copy.
  if (gBS->Hdr.HeaderSize != sizeof(Copy)) {
    return FALSE;
  }
  Copy = *gBS;
  Copy.Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  return !EFI_ERROR(gBS->CalculateCrc32(&Copy, sizeof(Copy), &Crc)) && Crc == gBS->Hdr.CRC32;
}

VOID ScenarioBootRecordsRefusedStart(VOID) {
  BenchCheck("crc-valid-before-recorder", BenchBootServicesCrcValid());
  // Saved before the recorder loads, so that later calls can reach the firmware directly and give
  // the reference answers.
  CONST EFI_IMAGE_START Firmware = gBS->StartImage;
  CONST EFI_HANDLE NoImage = PlainHandle();
  CONST EFI_STATUS Unwrapped = Firmware(NoImage, NULL, NULL);
  BenchCheck("firmware-refuses-no-image", EFI_ERROR(Unwrapped), BENCH_LINE().AddHex(Unwrapped, 16));
  if (!LoadRecorder()) {
    return;
  }
  BenchCheck("start-image-wrapped", gBS->StartImage != Firmware);

  // A handle that is no image: the firmware's own answer, and a region that ended.
  BenchCheckEqual("no-image-status", gBS->StartImage(NoImage, NULL, NULL), Unwrapped, 16);
  CheckRegion("no-image-region-ended", ZelmoRecordImageStarted, NoImage);

  // An image started twice: the second start is refused as without the recorder.
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = BenchLoad(BENCH_EMPTY_IMAGE_PATH, &Image);
  BenchCheckEqual("empty-image-loaded", Status, EFI_SUCCESS);
  // Starts at a nonzero value so that the check for 0 shows that the size really was written
  // through the wrapper.
  UINTN ExitDataSize = 7;
  CHAR16 *ExitData = NULL;
  BenchCheckEqual("first-start-status", gBS->StartImage(Image, &ExitDataSize, &ExitData), EFI_SUCCESS);
  BenchCheckCount("exit-data-size-passed-back", ExitDataSize, 0);
  CheckRegion("first-start-region-ended", ZelmoRecordImageStarted, Image);
  CONST EFI_STATUS Again = gBS->StartImage(Image, NULL, NULL);
  BenchCheck("second-start-refused", EFI_ERROR(Again), BENCH_LINE().AddHex(Again, 16));
  // This call uses the saved pointer and so bypasses whatever wrapper the table holds now.
  BenchCheckEqual("second-start-as-the-firmware-answers", Firmware(Image, NULL, NULL), Again, 16);
  CheckRegion("second-start-region-ended", ZelmoRecordImageStarted, Image);
  BenchCheck("crc-valid-at-the-end", BenchBootServicesCrcValid());
}

VOID ScenarioBootRecordsSecondWrapper(VOID) {
  if (!LoadRecorder()) {
    return;
  }
  // As a driver loaded after the recorder would wrap both, with the table's CRC32 kept.
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  mNextStartImage = gBS->StartImage;
  mNextConnectController = gBS->ConnectController;
  gBS->StartImage = BenchStartImage;
  gBS->ConnectController = BenchConnectController;
  StoreCrc();
  gBS->RestoreTPL(Tpl);
  BenchCheck("crc-valid-after-second-wrapper", BenchBootServicesCrcValid());

  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = BenchLoad(BENCH_EMPTY_IMAGE_PATH, &Image);
  BenchCheckEqual("empty-image-loaded", Status, EFI_SUCCESS);
  BenchCheckEqual("start-status", gBS->StartImage(Image, NULL, NULL), EFI_SUCCESS);
  CONST EFI_HANDLE Plain = PlainHandle();
  CONST EFI_STATUS Connected = gBS->ConnectController(Plain, NULL, NULL, FALSE);
  // Goes around the bench's own wrapper, so mWrappedConnects stays at 1 although the controller is
  // connected twice.
  CONST EFI_STATUS Direct = mNextConnectController(Plain, NULL, NULL, FALSE);
  BenchCheckEqual("connect-status-as-through-the-recorder-alone", Connected, Direct, 16);
  // The counters are never reset, so these counts of 1 hold for a single run of the scenario per
  // load.
  BenchCheckCount("second-wrapper-starts", mWrappedStarts, 1);
  BenchCheckCount("second-wrapper-connects", mWrappedConnects, 1);
  CheckRegion("start-region-ended", ZelmoRecordImageStarted, Image);
  CheckRegion("connect-region-ended", ZelmoRecordControllerConnected, Plain);
  BenchCheck("crc-valid-after-the-calls", BenchBootServicesCrcValid());

  // Puts back the saved pointers under the same protection. This is right only while nobody else
  // has wrapped the table since, as a later wrapper would be dropped.
  Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->StartImage = mNextStartImage;
  gBS->ConnectController = mNextConnectController;
  StoreCrc();
  gBS->RestoreTPL(Tpl);
  BenchCheck("crc-valid-after-unwrapping", BenchBootServicesCrcValid());
}
