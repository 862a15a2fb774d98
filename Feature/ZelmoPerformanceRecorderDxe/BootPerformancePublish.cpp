#include "BootPerformancePublish.h"

#include <Guid/AcpiTableGuid.h>
#include <Library/BaseLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/ZelmoPerformanceRecorder.h>
#include <Protocol/ZelmoPerformanceSampler.h>

#include "CounterFrequency.h"
#include "FirmwarePerformanceTableWriter.h"
#include "OsLoader.h"
#include "RecorderLog.h"
#include "Sampler.h"

namespace {
// More XSDT entries than this are taken for a damaged table, not read on.
constexpr UINTN kXsdtEntriesRead = 1024;
}  // namespace

static UINT64 mState;
static EFI_SYSTEM_TABLE *mSystemTable;
static BOOLEAN mPublishing;
static VOID *mFbpt;
static UINTN mFbptSize;
static FBPT_BASIC_TICKS mTimes;
static EFI_IMAGE_LOAD mOriginalLoadImage;
static EFI_EXIT_BOOT_SERVICES mOriginalExitBootServices;

static VOID TryToPublish(VOID);
static VOID TryToInstall(VOID);

UINT64 BootPerformanceTableState(VOID) { return mState; }
UINT64 BootPerformanceCounterFrequency(VOID) {
  if (mState != ZELMO_RECORDER_BOOT_TABLE_PUBLISHED && mState != ZELMO_RECORDER_BOOT_TABLE_NO_ACPI) {
    return 0;
  }
  return CounterFrequencyKnown(NULL);
}

static BOOLEAN SameGuid(CONST EFI_GUID &Left, CONST EFI_GUID &Right) {
  CONST UINT8 *A = reinterpret_cast<CONST UINT8 *>(&Left);
  CONST UINT8 *B = reinterpret_cast<CONST UINT8 *>(&Right);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

static UINT64 ReadUnaligned64(CONST UINT8 *Bytes) {
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < 8; Index++) {
    Value |= static_cast<UINT64>(Bytes[Index]) << (8 * Index);
  }
  return Value;
}

// Whether the tables the system table's ACPI 2.0 entry leads to hold an FPDT. No entry, or one
// that does not lead to a well-formed XSDT, is taken as "none": the ACPI table protocol then
// builds the tables the OS gets.
static BOOLEAN FirmwareHasFpdt(CONST EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    CONST EFI_CONFIGURATION_TABLE &Entry = SystemTable->ConfigurationTable[Index];
    if (!SameGuid(Entry.VendorGuid, gEfiAcpi20TableGuid) || Entry.VendorTable == NULL) {
      continue;
    }
    auto *Rsdp = static_cast<CONST EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER *>(Entry.VendorTable);
    if (Rsdp->Signature != EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE ||
        Rsdp->Revision < EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER_REVISION || Rsdp->XsdtAddress == 0) {
      continue;
    }
    auto *Xsdt = reinterpret_cast<CONST EFI_ACPI_DESCRIPTION_HEADER *>(static_cast<UINTN>(Rsdp->XsdtAddress));
    if (Xsdt->Signature != EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE ||
        Xsdt->Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
      continue;
    }
    UINTN Entries = (Xsdt->Length - sizeof(EFI_ACPI_DESCRIPTION_HEADER)) / EFI_ACPI_XSDT_ENTRY_SIZE;
    Entries = Entries < kXsdtEntriesRead ? Entries : kXsdtEntriesRead;
    CONST UINT8 *Addresses = reinterpret_cast<CONST UINT8 *>(Xsdt) + sizeof(EFI_ACPI_DESCRIPTION_HEADER);
    for (UINTN Table = 0; Table < Entries; Table++) {
      CONST UINT64 Address = ReadUnaligned64(Addresses + Table * EFI_ACPI_XSDT_ENTRY_SIZE);
      if (Address != 0 &&
          reinterpret_cast<CONST EFI_ACPI_DESCRIPTION_HEADER *>(static_cast<UINTN>(Address))->Signature ==
              EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE_SIGNATURE) {
        return TRUE;
      }
    }
  }
  return FALSE;
}

static BOOLEAN ReadLogRecord(UINTN Key, CONST GAUGE_DATA_ENTRY_EX **Entry, BOOLEAN *Ended, UINT16 *Kind) {
  GAUGE_DATA_ENTRY_EX *Found = NULL;
  if (EFI_ERROR(RecorderLogGet(Key, &Found))) {
    return FALSE;
  }
  *Entry = Found;
  *Ended = RecorderLogEnded(Key);
  *Kind = static_cast<UINT16>(RecorderLogKind(Key));
  return TRUE;
}

// Memory writes only: it runs after the firmware's ExitBootServices returned. Sampled, when
// given, was taken while boot services still ran.
static VOID WriteTable(UINT64 Frequency, UINT32 Source, CONST FBPT_SAMPLED *Sampled) {
  FBPT_CONTENT Content = {};
  Content.Basic = mTimes;
  Content.CounterFrequency = Frequency;
  Content.FrequencySource = Source;
  Content.Capacity = RecorderLogCapacity();
  Content.RecordsInLog = RecorderLogCount();
  Content.DroppedMarks = RecorderLogDroppedMarks();
  Content.UnmatchedEnds = RecorderLogUnmatchedEnds();
  Content.ReadRecord = ReadLogRecord;
  Content.Sampled = Sampled;
  FbptWrite(mFbpt, mFbptSize, &Content);
}

// The boot manager loads its drivers and boot options through the table, after the ACPI tables
// are built, and before it loads a boot option the firmware has installed any FPDT of its own at
// ReadyToBoot: there the late look finds both.
static VOID PublishLate(VOID) {
  EFI_TPL Old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  CONST BOOLEAN Ours = mState == ZELMO_RECORDER_BOOT_TABLE_NO_ACPI && !mPublishing;
  mPublishing = mPublishing || Ours;
  gBS->RestoreTPL(Old);
  if (Ours) {
    TryToPublish();
    mPublishing = FALSE;
  }
}

static EFI_STATUS EFIAPI RecorderLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                           EFI_HANDLE *ImageHandle) {
  if (mState == ZELMO_RECORDER_BOOT_TABLE_NO_ACPI) {
    PublishLate();
  }
  CONST UINT64 Start = AsmReadTsc();
  CONST EFI_STATUS Status =
      mOriginalLoadImage(BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize, ImageHandle);
  if (Status == EFI_SUCCESS && ImageHandle != NULL) {
    OsLoaderNoteLoad(*ImageHandle, Start);
  }
  return Status;
}

// The log is copied after the firmware's ExitBootServices has returned, so that the marks of
// every exit-boot-services callback are in it; only a call that succeeded counts, since a loader
// calls again after a stale map key. The frequency is settled before, while boot services still
// work, and the timer stopped before the firmware's function runs. Where that takes the stall,
// the wait falls before the entry stamp: the basic record's ExitBootServices times are the
// firmware's alone, and the loader's time before the call carries the wait.
static EFI_STATUS EFIAPI RecorderExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  // The OS finds every timer as the firmware left it; the samples end here.
  SamplerStop();
  UINT64 Frequency = 0;
  UINT32 Source = ZELMO_FPDT_FREQUENCY_STALL;
  // The samples have ended: what the sampler holds goes to the OS too, taken now, since its
  // members raise the TPL, which no code may once the firmware's ExitBootServices returned.
  FBPT_SAMPLED Sampled = {};
  BOOLEAN HaveSampled = FALSE;
  if (mState == ZELMO_RECORDER_BOOT_TABLE_PUBLISHED) {
    Frequency = CounterFrequencyForHandOver(&Source);
    HaveSampled = !EFI_ERROR(FbptTakeSampled(SamplerProtocol(), &Sampled));
  } else {
    CounterFrequencyCancel();
  }
  CONST UINT64 Entry = AsmReadTsc();
  CONST EFI_STATUS Status = mOriginalExitBootServices(ImageHandle, MapKey);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CONST UINT64 Exit = AsmReadTsc();
  mTimes.ExitBootServicesEntry = Entry;
  mTimes.ExitBootServicesExit = Exit;
  OsLoaderTimes(&mTimes.OsLoaderLoadImageStart, &mTimes.OsLoaderStartImageStart);
  WriteTable(Frequency, Source, HaveSampled ? &Sampled : NULL);
  return Status;
}

// One change of the table, with no callback in between, and its CRC made valid again; the
// services that were there stay the ones called.
static VOID WrapBootServices(VOID) {
  CONST EFI_TPL Old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  mOriginalLoadImage = gBS->LoadImage;
  mOriginalExitBootServices = gBS->ExitBootServices;
  gBS->LoadImage = RecorderLoadImage;
  gBS->ExitBootServices = RecorderExitBootServices;
  UINT32 Crc = 0;
  gBS->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gBS, gBS->Hdr.HeaderSize, &Crc);
  gBS->Hdr.CRC32 = Crc;
  gBS->RestoreTPL(Old);
}

// Installs the FPDT where the ACPI table protocol is there and no FPDT is yet; without the
// protocol the state stays ZELMO_RECORDER_BOOT_TABLE_NO_ACPI, to be tried again. A table that
// will not be published needs no frequency: the timer stops with it.
static VOID TryToPublish(VOID) {
  TryToInstall();
  if (mState != ZELMO_RECORDER_BOOT_TABLE_PUBLISHED && mState != ZELMO_RECORDER_BOOT_TABLE_NO_ACPI) {
    CounterFrequencyStop();
  }
}

static VOID TryToInstall(VOID) {
  if (FirmwareHasFpdt(mSystemTable)) {
    mState = ZELMO_RECORDER_BOOT_TABLE_FIRMWARE_OWN;
    return;
  }
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, reinterpret_cast<VOID **>(&AcpiTable))) ||
      AcpiTable == NULL) {
    mState = ZELMO_RECORDER_BOOT_TABLE_NO_ACPI;
    return;
  }
  // Sized for the whole log now: when boot services end nothing may be allocated any more.
  CONST UINTN Size = FbptSize(RecorderLogCapacity());
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EFI_RESERVED_MEMORY_TYPE, EFI_SIZE_TO_PAGES(Size), &Address))) {
    mState = ZELMO_RECORDER_BOOT_TABLE_FAILED;
    return;
  }
  mFbpt = reinterpret_cast<VOID *>(static_cast<UINTN>(Address));
  mFbptSize = Size;
  // A valid table from the start, for an OS reached without our ExitBootServices being called.
  // Its frequency is the timer's where the span is complete already (a recorder that waited for
  // the ACPI tables), and otherwise 0: every time then reads 0, "not known", rather than a guess.
  UINT32 Source = ZELMO_FPDT_FREQUENCY_STALL;
  CONST UINT64 Frequency = CounterFrequencyKnown(&Source);
  WriteTable(Frequency, Source, NULL);

  EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE Fpdt;
  FpdtWrite(&Fpdt, Address);
  UINTN TableKey = 0;
  if (EFI_ERROR(AcpiTable->InstallAcpiTable(AcpiTable, &Fpdt, sizeof(Fpdt), &TableKey))) {
    gBS->FreePages(Address, EFI_SIZE_TO_PAGES(Size));
    mFbpt = NULL;
    mFbptSize = 0;
    mState = ZELMO_RECORDER_BOOT_TABLE_FAILED;
    return;
  }
  mState = ZELMO_RECORDER_BOOT_TABLE_PUBLISHED;
}

VOID PublishBootPerformance(EFI_SYSTEM_TABLE *SystemTable, UINT64 EntryTicks) {
  if (!PcdGet(PcdPerformanceRecorderPublishBootTable)) {
    mState = ZELMO_RECORDER_BOOT_TABLE_NOT_PUBLISHED;
    return;
  }
  mSystemTable = SystemTable;
  mTimes = {};
  mTimes.ResetEnd = EntryTicks;
  TryToPublish();
  // A recorder dispatched early from the firmware volume runs before the ACPI tables exist: the
  // wrappers go in all the same, and LoadImage looks again until it finds the protocol. The
  // frequency's timer runs meanwhile, so that the figure is there by the time it is needed.
  if (mState == ZELMO_RECORDER_BOOT_TABLE_PUBLISHED || mState == ZELMO_RECORDER_BOOT_TABLE_NO_ACPI) {
    WrapBootServices();
    OsLoaderWatchBootManager();
    CounterFrequencyStart();
  }
}

VOID BootPerformanceForget(VOID) {
  mState = ZELMO_RECORDER_BOOT_TABLE_NOT_PUBLISHED;
  mSystemTable = NULL;
  mPublishing = FALSE;
  CounterFrequencyForget();
  mFbpt = NULL;
  mFbptSize = 0;
  mTimes = {};
  OsLoaderForget();
  mOriginalLoadImage = NULL;
  mOriginalExitBootServices = NULL;
}
