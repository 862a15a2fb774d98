// A boot program for counting a boot's instructions: on entry it lists every loaded image (base,
// size, the firmware-volume file it came from, which names it) on COM1 by port writes, which
// cost a few instructions a character where the console would cost thousands, and powers the
// machine off, so that the count ends where the boot reached its boot program.
#include <Uefi.h>
#include <Library/IoLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>

namespace {

constexpr UINTN kCom1 = 0x3F8;
constexpr UINTN kLineStatus = kCom1 + 5;
constexpr UINT8 kTransmitterEmpty = 0x20;

VOID Put(CHAR8 Character) {
  for (UINTN Tries = 0; Tries < 100000 && (IoRead8(kLineStatus) & kTransmitterEmpty) == 0; Tries++) {
  }
  IoWrite8(kCom1, static_cast<UINT8>(Character));
}

VOID Put(CONST CHAR8 *Text) {
  for (; *Text != '\0'; Text++) {
    Put(*Text);
  }
}

VOID PutHex(UINT64 Value, UINTN Digits) {
  for (UINTN Digit = Digits; Digit-- > 0;) {
    Put("0123456789abcdef"[(Value >> (4 * Digit)) & 0xF]);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ImageMapMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Services = SystemTable->BootServices;
  EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  Put("\r\nIMAGEMAP-BEGIN\r\n");
  if (!EFI_ERROR(Services->LocateHandleBuffer(ByProtocol, &LoadedImageGuid, NULL, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID *Interface = NULL;
      if (EFI_ERROR(Services->HandleProtocol(Handles[Index], &LoadedImageGuid, &Interface)) || Interface == NULL) {
        continue;
      }
      CONST auto &Image = *static_cast<CONST EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
      Put("IMG ");
      PutHex(reinterpret_cast<UINTN>(Image.ImageBase), 16);
      Put(' ');
      PutHex(Image.ImageSize, 8);
      Put(' ');
      CONST auto *Node = reinterpret_cast<CONST UINT8 *>(Image.FilePath);
      if (Node != NULL && Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_PIWG_FW_FILE_DP) {
        for (UINTN Byte = 0; Byte < sizeof(EFI_GUID); Byte++) {
          PutHex(Node[4 + Byte], 2);
        }
      } else {
        Put('-');
      }
      Put("\r\n");
    }
    Services->FreePool(Handles);
  }
  Put("IMAGEMAP-END\r\n");
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
