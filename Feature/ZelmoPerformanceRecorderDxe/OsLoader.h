// Which image is the OS loader of the FPDT's basic record (OsLoaderLoadImageStart,
// OsLoaderStartImageStart): the boot option, the image the boot manager loads and starts after it
// signals ReadyToBoot. A boot loader it starts (systemd-boot in front of a kernel) and the images
// that one starts in turn are the loader's own time, not the firmware's.
#ifndef ZELMO_RECORDER_OS_LOADER_H_
#define ZELMO_RECORDER_OS_LOADER_H_

#include <Uefi.h>

UEFI_C_BEGIN

// Joins the ReadyToBoot event group. A firmware without CreateEventEx, or one that refuses the
// event, leaves the recorder without that signal: the loader is then the outermost start still open
// when boot services end.
EFI_STATUS OsLoaderWatchBootManager(VOID);
VOID EFIAPI OsLoaderReadyToBoot(EFI_EVENT Event, VOID *Context);

// A LoadImage call that succeeded, with the counter at its start.
VOID OsLoaderNoteLoad(EFI_HANDLE Image, UINT64 StartTicks);

// The counter at the start of the loader's LoadImage and of its StartImage, each left as it was
// where it is not known. Called when boot services end.
VOID OsLoaderTimes(UINT64 *LoadImageStart, UINT64 *StartImageStart);

// As a fresh load of the image finds it. Host tests only.
VOID OsLoaderForget(VOID);

UEFI_C_END

#endif  // ZELMO_RECORDER_OS_LOADER_H_
