// Port and configuration-space accesses per transmitted byte, from the board simulator's trace:
// one 40-byte line through SerialPortWrite to the fixed UART at 0x3F8, and to a PCI UART behind
// one bridge (QEMU's root port as OVMF leaves it). Printed for run-benchmarks.sh.
#include <Library/PcdLib.h>
#include <Library/SerialPortLib.h>

#include <cstdio>
#include <string>

#include "PciUartPath.h"
#include "Simulator/LegacyBoards.h"
#include "Simulator/PciBoards.h"

namespace {

// 38 characters and CR LF, as an assertion line ends.
const std::string kLine = "ASSERT Driver.cpp(33): Example != NULL\r\n";
static_assert(sizeof("ASSERT Driver.cpp(33): Example != NULL\r\n") - 1 == 40);

struct COUNTS {
  unsigned Port = 0;    // I/O instructions: UART registers, CMOS, 0xCF8/0xCFC
  unsigned Config = 0;  // configuration-space accesses through the PCI Express window
  unsigned Other = 0;
};

COUNTS Count(const Sim::Board &Board, std::uint64_t EcamBase) {
  COUNTS Counts;
  for (const Sim::Access &Entry : Board.Trace()) {
    if (Entry.space == Sim::Space::Io) {
      Counts.Port++;
    } else if (Entry.space == Sim::Space::Memory && Entry.address >= EcamBase &&
               Entry.address < EcamBase + 0x10000000) {
      Counts.Config++;
    } else {
      Counts.Other++;
    }
  }
  return Counts;
}

// Initialises the port first, as the start-up does, and counts only the write.
bool Measure(const char *Name, Sim::Board &Board, Sim::Uart16550 &Uart, std::uint64_t EcamBase) {
  if (EFI_ERROR(SerialPortInitialize())) {
    std::fprintf(stderr, "%s: the port did not initialise\n", Name);
    return false;
  }
  Board.ClearTrace();
  Uart.ClearSent();
  std::string Copy = kLine;
  UINTN Sent = SerialPortWrite(reinterpret_cast<UINT8 *>(Copy.data()), Copy.size());
  if (Sent != kLine.size() || Uart.SentText() != kLine) {
    std::fprintf(stderr, "%s: the line did not arrive\n", Name);
    return false;
  }
  COUNTS Counts = Count(Board, EcamBase);
  std::printf("%s bytes %zu port %u config %u other %u\n", Name, kLine.size(), Counts.Port, Counts.Config,
              Counts.Other);
  return true;
}

}  // namespace

int main() {
  bool Measured = true;
  {
    Sim::Q35Board Board;
    Measured = Measure("fixed-uart", Board, Board.Com1, Sim::kQ35EcamBase) && Measured;
  }
  {
    Sim::PciUartBoardSetup Setup = Sim::UartBehindOneBridge();
    Sim::PciUartBoard Board(Setup);
    UsePciUartPathOf(Setup);
    Measured = Measure("pci-uart-one-bridge", Board, Board.Uart, Setup.EcamBase) && Measured;
  }
  return Measured ? 0 : 1;
}
