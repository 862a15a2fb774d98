#include "ReportFile.h"

static EFI_GUID mFileInfoGuid = EFI_FILE_INFO_ID;

static constexpr UINTN kNameCapacity = 64;  // characters with the NUL

// The record with room for a name as long as the report's own, 8-byte aligned as the firmware
// may expect of a UINT64 field.
union FILE_INFO_BUFFER {
  EFI_FILE_INFO Info;
  UINT64 Storage[(sizeof(EFI_FILE_INFO) + kNameCapacity * sizeof(CHAR16) + 7) / 8];
};

static EFI_STATUS CutToZero(EFI_FILE_PROTOCOL *File) {
  FILE_INFO_BUFFER Buffer = {};
  UINTN Size = sizeof(Buffer);
  EFI_STATUS Status = File->GetInfo(File, &mFileInfoGuid, &Size, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size < UEFI_OFFSET_OF(EFI_FILE_INFO, FileName) || Size > sizeof(Buffer)) {
    return EFI_DEVICE_ERROR;
  }
  if (Buffer.Info.FileSize == 0) {
    return EFI_SUCCESS;
  }
  Buffer.Info.FileSize = 0;
  Status = File->SetInfo(File, &mFileInfoGuid, Size, &Buffer);
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

EFI_STATUS ReportCreateFile(EFI_FILE_PROTOCOL *Root, CONST CHAR8 *Name, EFI_FILE_PROTOCOL **File) {
  CHAR16 FileName[kNameCapacity];
  UINTN Length = 0;
  for (; Name[Length] != '\0'; Length++) {
    if (Length + 1 == kNameCapacity) {
      return EFI_INVALID_PARAMETER;
    }
    FileName[Length] = static_cast<CHAR16>(static_cast<UINT8>(Name[Length]));
  }
  FileName[Length] = 0;

  *File = NULL;
  EFI_FILE_PROTOCOL *Old = NULL;
  if (!EFI_ERROR(Root->Open(Root, &Old, FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)) && Old != NULL) {
    // Delete closes the handle whatever it answers; a warning means the file is still there.
    Old->Delete(Old);
  }
  EFI_FILE_PROTOCOL *New = NULL;
  EFI_STATUS Status =
      Root->Open(Root, &New, FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (New == NULL) {
    return EFI_DEVICE_ERROR;
  }
  Status = CutToZero(New);
  if (EFI_ERROR(Status)) {
    New->Close(New);
    return Status;
  }
  *File = New;
  return EFI_SUCCESS;
}

// ---- Writing through a buffer; the first failure is kept and ends the writing.

struct FILE_SINK {
  EFI_FILE_PROTOCOL *File;
  EFI_STATUS Status;
  UINT64 Written;
  UINTN Used;
  UINT8 Buffer[4096];
};

// One file is written at a time, and the buffer is too large for a firmware stack.
static FILE_SINK mFileSink;

static VOID FileFlush(FILE_SINK &Sink) {
  if (!EFI_ERROR(Sink.Status) && Sink.Used != 0) {
    UINTN Size = Sink.Used;
    Sink.Status = Sink.File->Write(Sink.File, &Size, Sink.Buffer);
    if (!EFI_ERROR(Sink.Status) && Size != Sink.Used) {
      Sink.Status = EFI_DEVICE_ERROR;
    }
    Sink.Written += Size <= Sink.Used ? Size : Sink.Used;
  }
  Sink.Used = 0;
}

static VOID FileWrite(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  FILE_SINK &Sink = *static_cast<FILE_SINK *>(Context);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Sink.Used == sizeof(Sink.Buffer)) {
      FileFlush(Sink);
    }
    Sink.Buffer[Sink.Used++] = static_cast<UINT8>(Text[Index]);
  }
}

EFI_STATUS ReportFillFile(EFI_FILE_PROTOCOL *File, CONST REPORT &Report, REPORT_RENDER Render, UINT64 *Written) {
  mFileSink.File = File;
  mFileSink.Status = EFI_SUCCESS;
  mFileSink.Written = 0;
  mFileSink.Used = 0;
  Render(Report, REPORT_SINK{FileWrite, &mFileSink});
  FileFlush(mFileSink);
  *Written = mFileSink.Written;
  return EFI_ERROR(mFileSink.Status) ? mFileSink.Status : File->Flush(File);
}
