// Scenarios under enforced Secure Boot. Every image on their volume is signed with Debian's test
// key, which OVMF_VARS_4M.snakeoil.fd enrolls in db, except those made to be refused (see
// Tests/Bench/SecureBoot/make-images.sh).
#include "BenchSecureBoot.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

#include "BenchConsole.h"
#include "BenchVolume.h"

extern EFI_GUID gPerformanceExProtocolGuid;

// EFI_GLOBAL_VARIABLE, under which the firmware publishes SecureBoot and SetupMode.
static EFI_GUID mGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// A one-byte variable's value, or 0xFF when it cannot be read as one byte.
static UINT8 ReadByteVariable(CONST CHAR8 *Name) {
  CHAR16 Wide[32];
  AsciiToChar16(Name, Wide, sizeof(Wide) / sizeof(Wide[0]));
  UINT8 Value = 0xFF;
  UINTN Size = sizeof(Value);
  UINT32 Attributes = 0;
  if (EFI_ERROR(gRT->GetVariable(Wide, &mGlobalVariableGuid, &Attributes, &Size, &Value)) || Size != 1) {
    return 0xFF;
  }
  return Value;
}

BOOLEAN BenchCheckSecureBootEnforced(VOID) {
  CONST UINT8 SecureBoot = ReadByteVariable("SecureBoot");
  CONST UINT8 SetupMode = ReadByteVariable("SetupMode");
  return BenchCheck("secure-boot-enforced", SecureBoot == 1 && SetupMode == 0,
                    BENCH_LINE().Add("SecureBoot ").AddHex(SecureBoot, 2).Add(", SetupMode ").AddHex(SetupMode, 2));
}

// The images that no key in db signed, as run-scenario.sh places them (Scenarios.cmake's
// "<target>:<variant>" entries), and what the firmware answered for each when this was written:
// an image that fails verification from a fixed disk is denied, never deferred.
struct REFUSED_IMAGE {
  CONST CHAR8 *Check;
  CONST CHAR8 *Path;
  EFI_STATUS Expected;
};
static constexpr REFUSED_IMAGE kRefusedDrivers[] = {
    {"refused-unsigned", "\\EFI\\Zelmo\\ZelmoPerformanceMeasurementDxe.unsigned.efi", EFI_ACCESS_DENIED},
    {"refused-tampered", "\\EFI\\Zelmo\\ZelmoPerformanceMeasurementDxe.tampered.efi", EFI_ACCESS_DENIED},
    {"refused-other-key", "\\EFI\\Zelmo\\ZelmoPerformanceMeasurementDxe.other-key.efi", EFI_ACCESS_DENIED},
    {"refused-signature-removed", "\\EFI\\Zelmo\\ZelmoPerformanceMeasurementDxe.signature-removed.efi",
     EFI_ACCESS_DENIED},
};
#define BENCH_UNSIGNED_CLIENT_PATH "\\EFI\\Zelmo\\ZelmoSampleClient.unsigned.efi"

// What the recorder holds, field by field, to tell that refusals changed none of it.
static constexpr UINTN kClientRegions = 4;
static GAUGE_DATA_ENTRY_EX mBefore[kClientRegions];

static BOOLEAN SameRecord(CONST GAUGE_DATA_ENTRY_EX &Left, CONST GAUGE_DATA_ENTRY_EX &Right) {
  for (UINTN Index = 0; Index < PERFORMANCE_STRING_SIZE; Index++) {
    if (Left.Token[Index] != Right.Token[Index] || Left.Module[Index] != Right.Module[Index]) {
      return FALSE;
    }
  }
  return Left.Handle == Right.Handle && Left.StartTimeStamp == Right.StartTimeStamp &&
         Left.EndTimeStamp == Right.EndTimeStamp && Left.Identifier == Right.Identifier;
}

// The marks in the log, apart from the recorder's own records of the images it saw load and start.
static UINTN MarkCount(PERFORMANCE_EX_PROTOCOL *Log) {
  UINTN Marks = 0;
  VOID *Entry = NULL;
  for (UINTN Key = 0; !EFI_ERROR(Log->GetGaugeEx(Key, &Entry)) && Entry != NULL; Key++) {
    Marks += ZelmoRecordKindOf(static_cast<CONST GAUGE_DATA_ENTRY_EX *>(Entry)->Identifier) == ZelmoRecordMark;
  }
  return Marks;
}

static ZELMO_PERFORMANCE_RECORDER_STATISTICS Statistics(ZELMO_PERFORMANCE_RECORDER_PROTOCOL *Recorder) {
  ZELMO_PERFORMANCE_RECORDER_STATISTICS Counts = {};
  if (EFI_ERROR(Recorder->GetStatistics(Recorder, &Counts))) {
    Counts.Count = ~0ULL;
  }
  return Counts;
}

// LoadImage must answer Expected and give no image. An image the firmware takes anyway is started
// when Start says so, as its caller would (the client then marks into the log), and unloaded
// unstarted otherwise (a second driver would stop at its duplicate-protocol assertion).
static VOID ExpectRefused(CONST CHAR8 *Check, CONST CHAR8 *Path, EFI_STATUS Expected, BOOLEAN Start) {
  EFI_HANDLE Image;
  CONST EFI_STATUS Status = BenchLoad(Path, &Image);
  BenchInfo(BENCH_LINE().Add("refusal: ").Add(Check).Add(" LoadImage ").AddHex(Status, 16));
  BenchCheck(Check, Status == Expected && Image == NULL,
             BENCH_LINE().Add("status ").AddHex(Status, 16).Add(Image != NULL ? ", loaded" : ""));
  if (Image != NULL && Start) {
    gBS->StartImage(Image, NULL, NULL);
  } else if (Image != NULL) {
    gBS->UnloadImage(Image);
  }
}

VOID ScenarioSecureBootRefusals(VOID) {
  BenchCheckSecureBootEnforced();
  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;
  EFI_HANDLE Image;
  BenchLoadAndStart(BENCH_RECORDER_PATH, &LoadStatus, &StartStatus, &Image);
  BenchCheckEqual("signed-recorder-start-status", StartStatus, EFI_SUCCESS);
  BenchLoadAndStart(BENCH_DRIVER_PATH, &LoadStatus, &StartStatus, &Image);
  BenchCheckEqual("signed-driver-start-status", StartStatus, EFI_SUCCESS);
  BenchLoadAndStart(BENCH_CLIENT_PATH, &LoadStatus, &StartStatus, &Image);
  BenchCheckEqual("signed-client-start-status", StartStatus, EFI_SUCCESS);

  VOID *Extended = NULL;
  VOID *Counters = NULL;
  gBS->LocateProtocol(&gPerformanceExProtocolGuid, NULL, &Extended);
  gBS->LocateProtocol(&gZelmoPerformanceRecorderProtocolGuid, NULL, &Counters);
  if (!BenchCheck("recorder-protocols-installed", Extended != NULL && Counters != NULL)) {
    return;
  }
  auto *Log = static_cast<PERFORMANCE_EX_PROTOCOL *>(Extended);
  auto *Recorder = static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(Counters);
  CONST ZELMO_PERFORMANCE_RECORDER_STATISTICS Before = Statistics(Recorder);
  BenchCheckCount("marks-before-refusals", MarkCount(Log), kClientRegions);
  for (UINTN Key = 0; Key < kClientRegions; Key++) {
    VOID *Entry = NULL;
    if (!EFI_ERROR(Log->GetGaugeEx(Key, &Entry)) && Entry != NULL) {
      mBefore[Key] = *static_cast<CONST GAUGE_DATA_ENTRY_EX *>(Entry);
    }
  }

  for (CONST REFUSED_IMAGE &Refused : kRefusedDrivers) {
    ExpectRefused(Refused.Check, Refused.Path, Refused.Expected, FALSE);
  }
  // The client marks as soon as it runs: a copy that loaded and ran would show in the log.
  ExpectRefused("refused-unsigned-client", BENCH_UNSIGNED_CLIENT_PATH, EFI_ACCESS_DENIED, TRUE);

  CONST ZELMO_PERFORMANCE_RECORDER_STATISTICS After = Statistics(Recorder);
  BenchCheck("nothing-recorded-from-refused",
             After.Count == Before.Count && After.DroppedMarks == Before.DroppedMarks &&
                 After.UnmatchedEnds == Before.UnmatchedEnds,
             BENCH_LINE().Add("records ").AddDecimal(After.Count).Add(", dropped ").AddDecimal(After.DroppedMarks));
  UINTN Changed = 0;
  for (UINTN Key = 0; Key < kClientRegions; Key++) {
    VOID *Entry = NULL;
    Changed += EFI_ERROR(Log->GetGaugeEx(Key, &Entry)) || Entry == NULL ||
               !SameRecord(*static_cast<CONST GAUGE_DATA_ENTRY_EX *>(Entry), mBefore[Key]);
  }
  BenchCheckCount("records-unchanged-by-refusals", Changed, 0);

  // The log still takes marks: the signed client's second run adds its four regions.
  BenchLoadAndStart(BENCH_CLIENT_PATH, &LoadStatus, &StartStatus, &Image);
  BenchCheckEqual("signed-client-again-status", StartStatus, EFI_SUCCESS);
  BenchCheckCount("marks-after-signed-client", MarkCount(Log), 2 * kClientRegions);
}

// EFI_IMAGE_SECURITY_DATABASE_GUID, under which db lives.
static EFI_GUID mImageSecurityDatabaseGuid = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
static constexpr UINT32 kDbAppend = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_APPEND_WRITE;
#define BENCH_OTHER_KEY_DRIVER_PATH "\\EFI\\Zelmo\\ZelmoPerformanceMeasurementDxe.other-key.efi"
#define BENCH_DB_UPDATE_PATH "\\EFI\\Zelmo\\db.auth"

// An update is a time stamp, a PKCS #7 signature and the signature list: a few kilobytes.
static CHAR8 mDbUpdate[8192];

static UINTN DbSize(VOID) {
  CHAR16 Name[] = {'d', 'b', 0};
  UINTN Size = 0;
  UINT32 Attributes = 0;
  CONST EFI_STATUS Status = gRT->GetVariable(Name, &mImageSecurityDatabaseGuid, &Attributes, &Size, NULL);
  return Status == EFI_BUFFER_TOO_SMALL ? Size : 0;
}

VOID ScenarioSecureBootEnrolledKey(VOID) {
  BenchCheckSecureBootEnforced();
  ExpectRefused("refused-before-enrolment", BENCH_OTHER_KEY_DRIVER_PATH, EFI_ACCESS_DENIED, FALSE);

  UINTN Length = 0;
  EFI_STATUS Status = BenchReadFile(BENCH_DB_UPDATE_PATH, mDbUpdate, sizeof(mDbUpdate), &Length);
  if (!BenchCheck("db-update-read", !EFI_ERROR(Status) && Length > 0 && Length < sizeof(mDbUpdate) - 1,
                  BENCH_LINE().AddDecimal(Length).Add(" bytes"))) {
    return;
  }
  CONST UINTN Before = DbSize();
  CHAR16 Name[] = {'d', 'b', 0};
  Status = gRT->SetVariable(Name, &mImageSecurityDatabaseGuid, kDbAppend, Length, mDbUpdate);
  BenchCheckEqual("db-append-status", Status, EFI_SUCCESS);
  CONST UINTN After = DbSize();
  BenchCheck("db-grew", Before > 0 && After > Before,
             BENCH_LINE().AddDecimal(Before).Add(" to ").AddDecimal(After).Add(" bytes"));

  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;
  EFI_HANDLE Image;
  BenchLoadAndStart(BENCH_OTHER_KEY_DRIVER_PATH, &LoadStatus, &StartStatus, &Image);
  BenchCheckEqual("enrolled-key-load-status", LoadStatus, EFI_SUCCESS);
  BenchCheckEqual("enrolled-key-start-status", StartStatus, EFI_SUCCESS);
  VOID *Interface = NULL;
  BenchCheck("protocol-found",
             !EFI_ERROR(gBS->LocateProtocol(&gZelmoPerformanceMeasurementProtocolGuid, NULL, &Interface)));
}

VOID ScenarioSecureBootUnsignedProgram(VOID) { BenchCheckSecureBootEnforced(); }
