/*
 * Writes a small two-region CSV report over an existing file through a volume whose Delete closes
 * the file and answers with a warning, then checks each step. The real root is wrapped in a slot
 * of a static pool, and each file opened through a wrapped handle is wrapped in turn, so the
 * substitute Delete stays in force below the root. The wrapped calls swap the handle for the
 * firmware's own before forwarding, and closing a wrapper frees its slot for reuse.
 */
#include "BenchReportFile.h"

#include <Library/FileVolumeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

#include "Application/ZelmoPerformanceReport/ReportFile.h"
#include "ZelmoReportLib/ReportRender.h"
#include "BenchConsole.h"

// A file handle of the firmware's, every member passed through but Delete, which closes the file
// without deleting it.
struct KEPT_HANDLE {
  EFI_FILE_PROTOCOL Protocol;  // first, so that This finds the rest
  EFI_FILE_PROTOCOL *Real;
  BOOLEAN InUse;
};

static KEPT_HANDLE mHandles[4];
static UINTN mDeletesKept;

// Valid only for a pointer that Wrap returned; the firmware's own handle has no Real behind it.
static EFI_FILE_PROTOCOL *RealOf(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<KEPT_HANDLE *>(This)->Real; }

static EFI_FILE_PROTOCOL *Wrap(EFI_FILE_PROTOCOL *Real);

static EFI_STATUS EFIAPI KeptOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode,
                                  UINT64 Attributes) {
  EFI_FILE_PROTOCOL *Real = NULL;
  CONST EFI_STATUS Status = RealOf(This)->Open(RealOf(This), &Real, Name, Mode, Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *New = Wrap(Real);
  // With all four slots taken the caller gets no handle to close, so the real file is closed here.
  if (*New == NULL) {
    Real->Close(Real);
    return EFI_OUT_OF_RESOURCES;
  }
  return Status;
}

static EFI_STATUS EFIAPI KeptClose(EFI_FILE_PROTOCOL *This) {
  // Frees the slot but leaves Real in place, which the next line still reads.
  reinterpret_cast<KEPT_HANDLE *>(This)->InUse = FALSE;
  return RealOf(This)->Close(RealOf(This));
}

static EFI_STATUS EFIAPI KeptDelete(EFI_FILE_PROTOCOL *This) {
  mDeletesKept++;
  // Delete ends the handle's life even when the file stays, so the slot and the real handle are
  // both released here.
  KeptClose(This);
  return EFI_WARN_DELETE_FAILURE;
}

static EFI_STATUS EFIAPI KeptWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  return RealOf(This)->Write(RealOf(This), Size, Buffer);
}

static EFI_STATUS EFIAPI KeptGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  return RealOf(This)->GetInfo(RealOf(This), Type, Size, Buffer);
}

static EFI_STATUS EFIAPI KeptSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN Size, VOID *Buffer) {
  return RealOf(This)->SetInfo(RealOf(This), Type, Size, Buffer);
}

static EFI_STATUS EFIAPI KeptFlush(EFI_FILE_PROTOCOL *This) { return RealOf(This)->Flush(RealOf(This)); }

static EFI_FILE_PROTOCOL *Wrap(EFI_FILE_PROTOCOL *Real) {
  for (KEPT_HANDLE &Handle : mHandles) {
    if (!Handle.InUse) {
      Handle = {};
      Handle.Protocol = *Real;
      Handle.Protocol.Open = KeptOpen;
      Handle.Protocol.Close = KeptClose;
      Handle.Protocol.Delete = KeptDelete;
      Handle.Protocol.Write = KeptWrite;
      Handle.Protocol.GetInfo = KeptGetInfo;
      Handle.Protocol.SetInfo = KeptSetInfo;
      Handle.Protocol.Flush = KeptFlush;
      Handle.Real = Real;
      Handle.InUse = TRUE;
      return &Handle.Protocol;
    }
  }
  // The pool is full; Real stays open and remains the caller's to close.
  return NULL;
}

static VOID RenderCsv(CONST REPORT &Report, CONST REPORT_SINK &Sink) { ReportRenderCsv(Report, Sink); }

VOID BenchWriteOverAKeptFile(VOID) {
  VOID *Interface = NULL;
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, &Interface);
  if (!EFI_ERROR(Status)) {
    Status = OpenVolumeRoot(gBS, static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle, &Root);
  }
  // Also reports a failed HandleProtocol, since Status carries over and the volume is then not
  // opened.
  if (!BenchCheckEqual("volume-root", Status, EFI_SUCCESS)) {
    return;
  }
  EFI_FILE_PROTOCOL *Kept = Wrap(Root);

  // An outer region and one inside it, 1 us a tick: two rows, far shorter than the file there.
  static GAUGE_DATA_ENTRY Records[2] = {};
  CONST CHAR8 Module[] = "BenchModule";
  // sizeof counts the terminator, so 12 bytes are copied for the 11 letters.
  for (UINTN Index = 0; Index < sizeof(Module); Index++) {
    Records[0].Module[Index] = Module[Index];
    Records[1].Module[Index] = Module[Index];
  }
  Records[0].Token[0] = 'O';
  Records[1].Token[0] = 'I';
  // The outer region lasts 110 - 100 = 10 us and the inner 107 - 102 = 5 us, wholly within it.
  Records[0].StartTimeStamp = 100;
  Records[0].EndTimeStamp = 110;
  Records[1].StartTimeStamp = 102;
  Records[1].EndTimeStamp = 107;
  static REPORT_REGION Regions[2];
  static REPORT_MODULE Modules[2];
  REPORT Report;
  BenchCheckEqual("report-build", ReportBuild(Report, Records, 2, Regions, Modules, 1000000, REPORT_COUNTS{}),
                  EFI_SUCCESS);

  EFI_FILE_PROTOCOL *File = NULL;
  Status = ReportCreateFile(Kept, BENCH_KEPT_FILE_PATH, &File);
  BenchCheckEqual("create-status", Status, EFI_SUCCESS);
  // The counter is never reset, so the expected 1 holds for a single run of this function.
  BenchCheckCount("deletes-kept", mDeletesKept, 1);
  if (!EFI_ERROR(Status)) {
    UINT64 Written = 0;
    BenchCheckEqual("fill-status", ReportFillFile(File, Report, RenderCsv, &Written), EFI_SUCCESS);
    BenchCheckEqual("close-status", File->Close(File), EFI_SUCCESS);
    BenchInfo(BENCH_LINE().Add("kept.csv: ").AddDecimal(Written).Add(" bytes written"));
  }
  // Closes the real root too, through KeptClose, so Root needs no Close of its own.
  Kept->Close(Kept);
}
