// Every image's range [ImageBase, ImageBase + ImageSize) with the times it held it, so that a
// sample is charged to the image that held its address at that moment: the images loaded before
// the recorder (load time 0), each image loaded after it, and the end of each that unloads
// (through UnloadImage, or when StartImage returns and the firmware has unloaded it).
#ifndef ZELMO_RECORDER_IMAGE_RANGES_H_
#define ZELMO_RECORDER_IMAGE_RANGES_H_

#include <Uefi.h>
#include <Protocol/ZelmoPerformanceSampler.h>

#include "RecorderLog.h"

UEFI_C_BEGIN

// Keeps Handle's range under Name, loaded at LoadTimeStamp (0: before the recorder). A handle
// without a loaded-image record, or a full table, keeps nothing.
VOID ImageRangesLoaded(EFI_HANDLE Handle, CONST RECORDER_TEXT &Name, UINT64 LoadTimeStamp);
// Ends Handle's range now where the firmware no longer has the image; after StartImage returns
// Status. Only an application, or an image whose start failed, can have been unloaded there: a
// driver that started is not looked up.
VOID ImageRangesStartReturned(EFI_HANDLE Handle, EFI_STATUS Status);
// Puts ImageRangesUnloadImage in the boot-services table, keeping what was there; the caller
// holds TPL_HIGH_LEVEL and makes the table's CRC32 valid again.
VOID ImageRangesWrapUnloadImage(VOID);
EFI_STATUS EFIAPI ImageRangesUnloadImage(EFI_HANDLE ImageHandle);

EFI_STATUS EFIAPI SamplerGetImages(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *This, CONST ZELMO_SAMPLED_IMAGE **Images,
                                   UINTN *Count);

// Images the table had no room for. Host tests only, with ImageRangesForget.
UINTN ImageRangesDropped(VOID);
VOID ImageRangesForget(VOID);

UEFI_C_END

#endif  // ZELMO_RECORDER_IMAGE_RANGES_H_
