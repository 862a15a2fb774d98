// What the recorder sees of the firmware's own boot without its help: every image loaded (a
// protocol notification on EFI_LOADED_IMAGE_PROTOCOL), and a region around every StartImage and
// every ConnectController made through the boot-services table (wrappers that chain to whatever
// was there). docs/boot-records.md describes the records; the kinds are in
// Include/Protocol/ZelmoPerformanceRecorder.h.
#ifndef ZELMO_RECORDER_BOOT_RECORDS_H_
#define ZELMO_RECORDER_BOOT_RECORDS_H_

#include <Uefi.h>

UEFI_C_BEGIN

// Starts recording, when the build has the feature on: the notification first, then the two
// wrappers with the table's CRC32 recomputed. Whatever fails leaves the firmware as it was, and the
// marks work as before; answers the status of the step that failed.
EFI_STATUS BootRecordsStart(VOID);
BOOLEAN BootRecordsEnabled(VOID);

// Names a ZelmoRecordControllerConnected record when it is first read: its device path as text
// needs the firmware's pool, which a wrapper must not take. Other records are left as they are.
VOID BootRecordsNameOnRead(UINTN Key);

// The wrappers and the notification function, as the firmware calls them.
EFI_STATUS EFIAPI BootRecordsStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
EFI_STATUS EFIAPI BootRecordsConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
VOID EFIAPI BootRecordsImageLoaded(EFI_EVENT Event, VOID *Context);

// As a fresh load of the image finds it. Host tests only.
VOID BootRecordsForget(VOID);

UEFI_C_END

#endif  // ZELMO_RECORDER_BOOT_RECORDS_H_
