// Boards with the legacy serial devices in place, as the driver meets them.
#ifndef SIMULATOR_LEGACY_BOARDS_H_
#define SIMULATOR_LEGACY_BOARDS_H_

#include "Board.h"
#include "CmosDevice.h"
#include "Pci.h"
#include "PciDevices.h"
#include "SuperIo.h"
#include "Uart16550Device.h"

namespace Sim {

// The boards' addresses are defined here, never taken from the libraries' register headers:
// the boards are the oracle the libraries are checked against, and one that shared their
// constants could not catch a wrong one.
inline constexpr std::uint64_t kCom1Base = 0x3F8;
inline constexpr std::uint64_t kCom2Base = 0x2F8;
inline constexpr std::uint8_t kCmosBaudRegister = 0x6F;

// The PCI Express window where OVMF places it on q35.
inline constexpr std::uint64_t kQ35EcamBase = 0xB0000000;

// As OVMF leaves QEMU's q35 machine when it loads a driver: the LPC bridge at 0:31.0, the 16550
// at 0x3F8 already at 115200 8N1 with its FIFOs on, CMOS register 0x6F at 0x00, and nothing at
// 0x370/0x371.
class Q35Board : public Board {
 public:
  Q35Board();
  LpcBridge Lpc;
  PciHost Pci{*this, kQ35EcamBase};
  Uart16550 Com1 = Uart16550::Programmed(1, 0x03, 0x07);
  Cmos Rtc;
};

// A board whose serial ports come from a super I/O at 0x370/0x371 that nothing has set up yet:
// the ports answer only once their logical devices (3 for 0x3F8, 2 for 0x2F8) are placed and
// activated. The LPC bridge is the q35 one. Logical device 0x11 has the registers the board hook programs.
class SuperIoBoard : public Board {
 public:
  SuperIoBoard();
  LpcBridge Lpc;
  PciHost Pci{*this, kQ35EcamBase};
  Uart16550 Com1;
  Uart16550 Com2;
  Cmos Rtc;
  SuperIo Chip;
};

}  // namespace Sim

#endif  // SIMULATOR_LEGACY_BOARDS_H_
