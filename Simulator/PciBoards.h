// Boards with a PCI UART: on the root bus, behind one bridge (QEMU's root port as OVMF leaves it),
// and behind two. A test takes one of the setups, changes what it needs, and builds the board.
#ifndef SIMULATOR_PCI_BOARDS_H_
#define SIMULATOR_PCI_BOARDS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "Board.h"
#include "Pci.h"
#include "PciDevices.h"
#include "Uart16550Device.h"

namespace Sim {

struct PciBridgeSlot {
  std::uint8_t Device;
  std::uint8_t Function;
  PciBridgeSetup Setup;
};

struct PciUartBoardSetup {
  std::uint64_t EcamBase = 0x80000000;
  std::vector<PciBridgeSlot> Bridges;  // from bus 0 down, each on the secondary side of the one before
  std::uint8_t UartDevice = 0;
  std::uint8_t UartFunction = 0;
  PciUartSetup Uart;
};

// QEMU's PCI Express root port as OVMF leaves it: I/O 0x6000-0x6FFF, memory
// 0xC1000000-0xC11FFFFF, I/O, memory and bus mastering on.
PciBridgeSetup RootPort(std::uint8_t SecondaryBus, std::uint8_t SubordinateBus);

// 0:3.0, I/O BAR 0 at 0x6000 and a 4 KiB memory BAR 1 at 0xC1000000, both decoded.
PciUartBoardSetup UartOnRootBus();
// Root port 0:28.0 (bus 1, I/O 0x6000-0x6FFF, memory 0xC1000000-0xC11FFFFF), UART at 1:0.0.
PciUartBoardSetup UartBehindOneBridge();
// Root port 0:28.0 (buses 1-2), PCI Express-to-PCI bridge 1:0.0 (bus 2, the same windows), UART
// at 2:1.0.
PciUartBoardSetup UartBehindTwoBridges();

class PciUartBoard : public Board {
 public:
  explicit PciUartBoard(const PciUartBoardSetup &Setup);

  Uart16550 Uart;
  PciHost Pci;
  std::vector<std::unique_ptr<PciBridge>> Bridges;
  PciUart UartFunction;
};

}  // namespace Sim

#endif  // SIMULATOR_PCI_BOARDS_H_
