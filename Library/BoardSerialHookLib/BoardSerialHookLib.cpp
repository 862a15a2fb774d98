// Runs before the UART is programmed and before any UEFI table global is set: port I/O only.
#include "BoardSerialHook.h"

#include <Library/IoLib.h>
#include <Library/PlatformHookLib.h>

namespace {

enum class SUPER_IO_PORT : UINT16 {
  Index = 0x370,
  Data = 0x371,
};

UINT8 ReadActivate(SUPER_IO_DEVICE Device) {
  IoWrite8(Raw(SUPER_IO_PORT::Index), Raw(SUPER_IO_REGISTER::LogicalDeviceSelect));
  IoWrite8(Raw(SUPER_IO_PORT::Data), Raw(Device));
  IoWrite8(Raw(SUPER_IO_PORT::Index), Raw(SUPER_IO_REGISTER::Activate));
  return IoRead8(Raw(SUPER_IO_PORT::Data));
}

}  // namespace

VOID ConfigureSuperIo(VOID) {
  for (const SUPER_IO_INIT_ENTRY &Entry : SuperIoInitTable) {
    IoWrite8(Raw(SUPER_IO_PORT::Index), Entry.Index);
    const UINT8 Current = IoRead8(Raw(SUPER_IO_PORT::Data));
    IoWrite8(Raw(SUPER_IO_PORT::Data), static_cast<UINT8>((Current & Entry.AndMask) | Entry.OrValue));
  }

  // Both are read before either is judged. Only exactly 1 counts: a set bit 0 among other bits is
  // not a port this code placed, and an absent controller reads 0xFF.
  const UINT8 SerialAActivate = ReadActivate(SUPER_IO_DEVICE::SerialA);
  const UINT8 SerialBActivate = ReadActivate(SUPER_IO_DEVICE::SerialB);
  if (SerialAActivate == 0x01 || SerialBActivate == 0x01) {
    return;
  }

  for (const SUPER_IO_UART_ENTRY &Entry : SuperIoUartTable) {
    IoWrite8(Raw(SUPER_IO_PORT::Index), Entry.Index);
    IoWrite8(Raw(SUPER_IO_PORT::Data), Entry.Value);
  }
}

VOID ConfigureLpcDecode(VOID) {
  // One plain write of all four decode registers: what the bridge held before is not kept, and
  // the address stays in 0xCF8.
  IoWrite32(Raw(PCI_CONFIG_PORT::Address), kLpcDecodeAddress);
  IoWrite32(Raw(PCI_CONFIG_PORT::Data), kLpcDecodeValue);
  ConfigureSuperIo();
}

RETURN_STATUS EFIAPI PlatformHookSerialPortInitialize(VOID) {
  ConfigureLpcDecode();
  return RETURN_SUCCESS;
}
