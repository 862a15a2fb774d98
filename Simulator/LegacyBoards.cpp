/*
 * Wires each board's device models to its PCI, I/O port and super I/O registers; the super I/O
 * board hands its UARTs to the chip instead of claiming their ports itself.
 */
#include "LegacyBoards.h"

namespace Sim {

Q35Board::Q35Board() {
  Pci.Attach(31, 0, Lpc);
  Io.Claim(kCom1Base, 8, Com1);
  Io.Claim(Cmos::kIndexPort, 2, Rtc);
}

SuperIoBoard::SuperIoBoard() {
  Pci.Attach(31, 0, Lpc);
  Io.Claim(Cmos::kIndexPort, 2, Rtc);
  Io.Claim(0x370, 2, Chip);
  for (std::uint8_t Index : {SuperIo::kActivate, SuperIo::kBaseHigh, SuperIo::kBaseLow}) {
    Chip.Define(0x11, Index, 0x00);
  }
  Chip.Define(0x11, 0xF0, 0x06);
  for (std::uint8_t Device : {std::uint8_t{2}, std::uint8_t{3}}) {
    Chip.Define(Device, 0x70, 0x00);
  }
  Chip.AttachUart(3, Com1, Io);
  Chip.AttachUart(2, Com2, Io);
}

}  // namespace Sim
