// Points the serial library at a PCI UART for one test (under a PcdGuard) or benchmark: the path
// from bus 0 through the bridges to the UART, its terminator, and the PCI Express window it is
// reached through.
#ifndef TESTS_SUPPORT_PCI_UART_PATH_H_
#define TESTS_SUPPORT_PCI_UART_PATH_H_

#include <Library/PcdLib.h>

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Simulator/PciBoards.h"

inline void UsePciUartPath(std::uint64_t EcamBase, const std::vector<PCI_UART_DEVICE_INFO> &Entries) {
  if (Entries.size() >= PCI_UART_PATH_ENTRIES) {
    std::fputs("a PCI UART path leaves no room for its terminator\n", stderr);
    std::abort();  // also for the benchmark programs, which are built without exceptions
  }
  gPcd.PcdPciExpressBaseAddress = EcamBase;
  std::size_t Index = 0;
  for (const PCI_UART_DEVICE_INFO &Entry : Entries) {
    gPcd.PcdSerialPciDeviceInfo[Index++] = Entry;
  }
  gPcd.PcdSerialPciDeviceInfo[Index] = {PCI_UART_DEVICE_END, 0xFF, 0};
}

// The path a simulated board's setup describes, with each function's power-management register.
inline void UsePciUartPathOf(const Sim::PciUartBoardSetup &Setup) {
  std::vector<PCI_UART_DEVICE_INFO> Entries;
  for (const Sim::PciBridgeSlot &Bridge : Setup.Bridges) {
    Entries.push_back({Bridge.Device, Bridge.Function, Bridge.Setup.PowerManagementRegister});
  }
  Entries.push_back({Setup.UartDevice, Setup.UartFunction, Setup.Uart.PowerManagementRegister});
  UsePciUartPath(Setup.EcamBase, Entries);
}

#endif  // TESTS_SUPPORT_PCI_UART_PATH_H_
