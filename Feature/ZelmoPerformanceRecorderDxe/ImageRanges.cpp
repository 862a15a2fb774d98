#include "ImageRanges.h"

#include <Library/BaseLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// The table is static, sized by the build; a host test may only lower the capacity.
constexpr UINTN kBuiltCapacity = BuildConfiguration().PcdPerformanceSamplerImageCapacity;
ZELMO_SAMPLED_IMAGE mImages[kBuiltCapacity];
BOOLEAN mApplication[kBuiltCapacity];
UINTN mCount;
UINTN mDropped;
EFI_IMAGE_UNLOAD mOriginalUnloadImage;

UINTN Capacity() {
  CONST UINTN Asked = PcdGet(PcdPerformanceSamplerImageCapacity);
  return Asked < kBuiltCapacity ? Asked : kBuiltCapacity;
}

// The newest range of the handle, still open, or mCount: a handle the firmware hands out again
// after an unload is a new image. The image just loaded is the usual one, found first.
UINTN OpenRange(EFI_HANDLE Handle) {
  for (UINTN Index = mCount; Index > 0; Index--) {
    CONST ZELMO_SAMPLED_IMAGE &Image = mImages[Index - 1];
    if (Image.ImageHandle == Handle) {
      return Image.UnloadTimeStamp == 0 ? Index - 1 : mCount;
    }
  }
  return mCount;
}

VOID CloseRange(EFI_HANDLE Handle, UINT64 TimeStamp) {
  CONST EFI_TPL Tpl = gBS->RaiseTPL(TPL_NOTIFY);
  CONST UINTN Index = OpenRange(Handle);
  if (Index < mCount) {
    mImages[Index].UnloadTimeStamp = TimeStamp;
  }
  gBS->RestoreTPL(Tpl);
}

}  // namespace

VOID ImageRangesLoaded(EFI_HANDLE Handle, CONST RECORDER_TEXT &Name, UINT64 LoadTimeStamp) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Interface)) || Interface == NULL) {
    return;
  }
  CONST auto &Loaded = *static_cast<CONST EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  // The notification runs at TPL_CALLBACK and the StartImage wrapper below it: neither may see a
  // half-written entry counted.
  CONST EFI_TPL Tpl = gBS->RaiseTPL(TPL_NOTIFY);
  if (mCount >= Capacity()) {
    mDropped++;
    gBS->RestoreTPL(Tpl);
    return;
  }
  ZELMO_SAMPLED_IMAGE &Image = mImages[mCount];
  Image.ImageBase = reinterpret_cast<UINTN>(Loaded.ImageBase);
  Image.ImageSize = Loaded.ImageSize;
  Image.LoadTimeStamp = LoadTimeStamp;
  Image.UnloadTimeStamp = 0;
  Image.ImageHandle = Handle;
  static_assert(sizeof(Image.Name) == sizeof(RECORDER_TEXT), "the log's text, as it is");
  for (UINTN Index = 0; Index < sizeof(Image.Name); Index++) {
    Image.Name[Index] = Name[Index];
  }
  Image.Name[sizeof(Image.Name) - 1] = '\0';
  mApplication[mCount] = Loaded.ImageCodeType == EFI_LOADER_CODE;
  mCount++;
  gBS->RestoreTPL(Tpl);
}

VOID ImageRangesStartReturned(EFI_HANDLE Handle, EFI_STATUS Status) {
  // An application, or a driver whose entry failed, is unloaded by the firmware before StartImage
  // returns, without a call through the table: its loaded-image record is gone.
  CONST UINT64 Now = AsmReadTsc();
  CONST UINTN Index = OpenRange(Handle);
  if (Index >= mCount || (!EFI_ERROR(Status) && !mApplication[Index])) {
    return;
  }
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, &Interface)) || Interface == NULL) {
    CloseRange(Handle, Now);
  }
}

EFI_STATUS EFIAPI ImageRangesUnloadImage(EFI_HANDLE ImageHandle) {
  CONST EFI_STATUS Status = mOriginalUnloadImage(ImageHandle);
  if (!EFI_ERROR(Status)) {
    CloseRange(ImageHandle, AsmReadTsc());
  }
  return Status;
}

VOID ImageRangesWrapUnloadImage(VOID) {
  mOriginalUnloadImage = gBS->UnloadImage;
  gBS->UnloadImage = ImageRangesUnloadImage;
}

EFI_STATUS EFIAPI SamplerGetImages(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *, CONST ZELMO_SAMPLED_IMAGE **Images,
                                   UINTN *Count) {
  if (Images == NULL || Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Images = mImages;
  *Count = mCount;
  return EFI_SUCCESS;
}

UINTN ImageRangesDropped(VOID) { return mDropped; }

VOID ImageRangesForget(VOID) {
  mCount = 0;
  mDropped = 0;
  mOriginalUnloadImage = NULL;
}
