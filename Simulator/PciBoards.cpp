/*
 * Builds ready-made setups for a PCI UART at different depths and turns a setup into a wired
 * board. The setup functions only fill in plain data, which a caller can change before
 * PciUartBoard creates the bridges and links them from the UART upward.
 */
#include "PciBoards.h"

namespace Sim {

namespace {
PciUartSetup DecodedUart() {
  PciUartSetup Uart;
  Uart.Bars[0] = {BarKind::Io, 8, 0x6000};
  Uart.Bars[1] = {BarKind::Memory32, 0x1000, 0xC1000000};
  // I/O and memory decoding on; with either bit clear, the BARs of that kind would not be claimed.
  Uart.Command = 0x0003;
  return Uart;
}
}  // namespace

PciBridgeSetup RootPort(std::uint8_t SecondaryBus, std::uint8_t SubordinateBus) {
  PciBridgeSetup Bridge;
  Bridge.PrimaryBus = 0;
  Bridge.SecondaryBus = SecondaryBus;
  Bridge.SubordinateBus = SubordinateBus;
  // I/O value 0x60 gives 0x6000 up to 0x6FFF; memory values 0xC100 and 0xC110 give 0xC1000000 up
  // to 0xC11FFFFF.
  Bridge.IoBase = 0x60;
  Bridge.IoLimit = 0x60;
  Bridge.MemoryBase = 0xC100;
  Bridge.MemoryLimit = 0xC110;
  Bridge.Command = 0x0007;
  return Bridge;
}

PciUartBoardSetup UartOnRootBus() {
  PciUartBoardSetup Setup;
  Setup.UartDevice = 3;
  Setup.Uart = DecodedUart();
  return Setup;
}

PciUartBoardSetup UartBehindOneBridge() {
  PciUartBoardSetup Setup;
  Setup.Bridges.push_back({28, 0, RootPort(1, 1)});
  Setup.Uart = DecodedUart();
  return Setup;
}

PciUartBoardSetup UartBehindTwoBridges() {
  PciUartBoardSetup Setup;
  Setup.Bridges.push_back({28, 0, RootPort(1, 2)});
  PciBridgeSetup Lower = RootPort(2, 2);
  Lower.DeviceId = 0x000E;  // QEMU's PCI Express-to-PCI bridge
  Lower.PrimaryBus = 1;
  Setup.Bridges.push_back({0, 0, Lower});
  Setup.UartDevice = 1;
  Setup.Uart = DecodedUart();
  return Setup;
}

PciUartBoard::PciUartBoard(const PciUartBoardSetup &Setup)
    : Pci(*this, Setup.EcamBase), UartFunction(Uart, Setup.Uart) {
  for (const PciBridgeSlot &Slot : Setup.Bridges) {
    Bridges.push_back(std::make_unique<PciBridge>(Slot.Setup));
  }
  // Built from the UART up, then attached to the host in one go.
  PciFunction *Below = &UartFunction;
  std::uint8_t Device = Setup.UartDevice;
  std::uint8_t Function = Setup.UartFunction;
  // Counts an unsigned index down to 0. With no bridges the body is skipped and the UART itself
  // goes on the root bus.
  for (std::size_t Index = Setup.Bridges.size(); Index-- > 0;) {
    Bridges[Index]->Attach(Device, Function, *Below);
    Below = Bridges[Index].get();
    Device = Setup.Bridges[Index].Device;
    Function = Setup.Bridges[Index].Function;
  }
  Pci.Attach(Device, Function, *Below);
}

}  // namespace Sim
