// The report's files on a UEFI volume: created empty, then filled by a renderer. Portable, so that
// the host tests drive it through a simulated file protocol.
#ifndef ZELMO_REPORT_FILE_H_
#define ZELMO_REPORT_FILE_H_

#include <Uefi.h>
#include <Protocol/SimpleFileSystem.h>

#include "ZelmoReportLib/ReportModel.h"
#include "ZelmoReportLib/ReportText.h"

// Opens Name (ASCII, at most 63 characters, e.g. "\\marks.csv") under Root for reading and
// writing, created when missing and holding no byte of an older file: that one is deleted first,
// and since a FAT volume may answer EFI_WARN_DELETE_FAILURE and keep it, the file opened then is
// cut to 0 bytes through SetInfo. Any failure is returned with *File NULL and nothing written.
EFI_STATUS ReportCreateFile(EFI_FILE_PROTOCOL *Root, CONST CHAR8 *Name, EFI_FILE_PROTOCOL **File);

typedef VOID (*REPORT_RENDER)(CONST REPORT &Report, CONST REPORT_SINK &Sink);

// Writes what Render makes of Report to File and flushes it. *Written counts the bytes the file
// took; the first failure ends the writing and is returned.
EFI_STATUS ReportFillFile(EFI_FILE_PROTOCOL *File, CONST REPORT &Report, REPORT_RENDER Render, UINT64 *Written);

#endif  // ZELMO_REPORT_FILE_H_
