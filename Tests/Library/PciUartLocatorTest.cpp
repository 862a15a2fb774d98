// The PCI UART locator on small simulated topologies. The configuration accesses it makes, in
// order, are the contract: each case states them in full.
#include <Library/PcdLib.h>
#include <Library/PciLib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Library/UartSerialPortLib/PciUartLocator.h"
#include "PcdFixture.h"
#include "PciUartPath.h"
#include "RowName.h"
#include "Simulator/PciBoards.h"

namespace {

using Sim::Access;
using Trace = std::vector<Access>;

// Configuration accesses as they appear in the trace: MMIO in the PCI Express window.
std::uint64_t Ecam(unsigned Bus, unsigned Device, unsigned Function, unsigned Register) {
  // Uses the window base that gPcd holds at the moment of the call. The rows and the shared
  // constant are built outside the test bodies, so a test that moved the base could not compare
  // against them.
  return gPcd.PcdPciExpressBaseAddress + Sim::EcamOffset(Bus, Device, Function, Register);
}
// The digits in these helpers' names are the width in bits, while the simulator counts bytes. For
// a read, V is the value the device must return; for a write, the value sent. Traces are compared
// with these values, so a correct address with different data still fails.
Access R8(unsigned B, unsigned D, unsigned F, unsigned Reg, std::uint64_t V) {
  return Sim::MemRead(Ecam(B, D, F, Reg), 1, V);
}
Access R16(unsigned B, unsigned D, unsigned F, unsigned Reg, std::uint64_t V) {
  return Sim::MemRead(Ecam(B, D, F, Reg), 2, V);
}
Access R32(unsigned B, unsigned D, unsigned F, unsigned Reg, std::uint64_t V) {
  return Sim::MemRead(Ecam(B, D, F, Reg), 4, V);
}
Access W16(unsigned B, unsigned D, unsigned F, unsigned Reg, std::uint64_t V) {
  return Sim::MemWrite(Ecam(B, D, F, Reg), 2, V);
}
Access W32(unsigned B, unsigned D, unsigned F, unsigned Reg, std::uint64_t V) {
  return Sim::MemWrite(Ecam(B, D, F, Reg), 4, V);
}

// Copies the parts one after another, so the order of the arguments is the order required on the
// bus, and shared pieces can be used in many rows.
Trace Join(std::initializer_list<Trace> Parts) {
  Trace All;
  for (const Trace &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

// The root port at 0:28.0 as the boards leave it, verified and then enabled in the I/O case.
Trace RootPortIoCheck(std::uint8_t Subordinate) {
  // Bus numbers come first, then the limit half before the base half. Bit 0 of 0x61 announces an
  // upper 16-bit register, which is why 0x32 and 0x30 are read as well. With both upper halves 0,
  // the window is 0x6000-0x6FFF.
  return {R8(0, 28, 0, 0x19, 1),  R8(0, 28, 0, 0x1A, Subordinate), R8(0, 28, 0, 0x1D, 0x61),
          R16(0, 28, 0, 0x32, 0), R8(0, 28, 0, 0x1C, 0x61),        R16(0, 28, 0, 0x30, 0)};
}
// The command register is written back even when, as here, the decode bits are already set. The
// secondary bus number is read again afterwards, because it gives the bus on which the walk
// continues.
const Trace kRootPortIoEnable = {R16(0, 28, 0, 0x04, 0x0007), W16(0, 28, 0, 0x04, 0x0007), R8(0, 28, 0, 0x19, 1)};

// Tests set the PCDs first and then call Locate, since the lookup reads them during that call. The
// board stays in the fixture afterwards, so a test can inspect its trace and devices or call the
// locator again on the same hardware state.
class Locator : public ::testing::Test {
 protected:
  // Builds the board, runs one lookup on it from a clean trace.
  UINTN Locate(const Sim::PciUartBoardSetup &Setup) {
    UsePciUartPathOf(Setup);
    // Assigning alone would build the new board while the old one still exists and destroy the old
    // one second, which breaks the reverse order. This matters to tests that call Locate twice.
    Board.reset();  // boards are active in the order they are built and go in reverse
    Board = std::make_unique<Sim::PciUartBoard>(Setup);
    Board->ClearTrace();
    return SerialPortLocatePciUart();
  }

  PcdGuard Pcd;
  std::unique_ptr<Sim::PciUartBoard> Board;
};

// A Base of 0 means that the lookup found no UART. Accesses is the complete trace, so an extra
// read fails a row as surely as a missing write.
struct ONE_ENTRY_TABLE_ROW {
  const char *Name;
  BOOLEAN UseMmio;
  Sim::BarSetup Bar0;
  UINTN Base;
  Trace Accesses;
  UINT64 Configured = 0x3F8;
};

// Bit 0 of a BAR marks I/O, so address 0xFFF8 reads as 0xFFF9. The first read tells the kind of
// BAR, the second belongs to the claim, which writes only if the address is 0. In the first row
// 0x3FC & 0xFFFFFFF8 gives 0x3F8. Eight ports from 0xFFF8 end at 0xFFFF, the last one allowed,
// while 0x10000 is refused before the command register is touched.
std::vector<ONE_ENTRY_TABLE_ROW> OneEntryTableRows() {
  return {
      {"io unassigned, claimed without bits 0-2",
       FALSE,
       {Sim::BarKind::Io, 8, 0},
       0x3F8,
       {R32(0, 3, 0, 0x10, 0x1), R32(0, 3, 0, 0x10, 0x1), W32(0, 3, 0, 0x10, 0x3F8), R16(0, 3, 0, 0x04, 0x0003),
        W16(0, 3, 0, 0x04, 0x0003)},
       0x3FC},
      {"io below 64K",
       FALSE,
       {Sim::BarKind::Io, 8, 0xFFF8},
       0xFFF8,
       {R32(0, 3, 0, 0x10, 0xFFF9), R32(0, 3, 0, 0x10, 0xFFF9), R16(0, 3, 0, 0x04, 0x0003),
        W16(0, 3, 0, 0x04, 0x0003)}},
      {"io at 64K",
       FALSE,
       {Sim::BarKind::Io, 8, 0x10000},
       0,
       {R32(0, 3, 0, 0x10, 0x10001), R32(0, 3, 0, 0x10, 0x10001)}},
      {"memory anywhere below 4G",
       TRUE,
       {Sim::BarKind::Memory32, 0x1000, 0xFFFFF000},
       0xFFFFF000,
       {R32(0, 3, 0, 0x10, 0xFFFFF000), R32(0, 3, 0, 0x10, 0xFFFFF000), R16(0, 3, 0, 0x04, 0x0003),
        W16(0, 3, 0, 0x04, 0x0003)}},
  };
}

class OneEntryTable : public Locator, public ::testing::WithParamInterface<ONE_ENTRY_TABLE_ROW> {};

TEST_P(OneEntryTable, ChecksTheBarAgainstTheInitialWindows) {
  const ONE_ENTRY_TABLE_ROW &Case = GetParam();
  Sim::PciUartBoardSetup Setup = Sim::UartOnRootBus();
  // Clears the BARs that the board comes with, so that only BAR 0 can decide the result. With the
  // UART on bus 0 there is no bridge to narrow the window either.
  Setup.Uart.Bars = {};
  Setup.Uart.Bars[0] = Case.Bar0;
  gPcd.PcdSerialUseMmio = Case.UseMmio;
  gPcd.PcdSerialRegisterBase = Case.Configured;
  EXPECT_EQ(Locate(Setup), Case.Base);
  EXPECT_EQ(Board->Trace(), Case.Accesses);
}

INSTANTIATE_TEST_SUITE_P(Rows, OneEntryTable, ::testing::ValuesIn(OneEntryTableRows()), RowName());

TEST_F(Locator, TableWithoutUartOrTerminatorMakesNoAccess) {
  // Fills every slot with an ordinary entry, so the table has no end marker and the search has to
  // stop at the table's own size.
  for (PCI_UART_DEVICE_INFO &Entry : gPcd.PcdSerialPciDeviceInfo) {
    Entry = {28, 0, 0};
  }
  // This local board hides the fixture's member. Going through Locate would run UsePciUartPathOf
  // between filling the table and the lookup.
  Sim::PciUartBoard Board(Sim::UartBehindOneBridge());
  Board.ClearTrace();
  EXPECT_EQ(SerialPortLocatePciUart(), 0u);
  // Now the end marker stands in the first slot, so the path is empty. The trace is not cleared
  // between the two calls, and the single check below covers both.
  gPcd.PcdSerialPciDeviceInfo[0] = {PCI_UART_DEVICE_END, 0xFF, 0};
  EXPECT_EQ(SerialPortLocatePciUart(), 0u);
  EXPECT_EQ(Board.Trace(), Trace{});
}

// Bridge is the index, 0 or 1, of the bridge whose bus numbers the row replaces; the other one
// keeps valid numbers.
struct BRIDGE_BUS_NUMBERS_ROW {
  const char *Name;
  unsigned Bridge;
  std::uint8_t Secondary;
  std::uint8_t Subordinate;
  UINTN Base;
  Trace Accesses;
};

// A secondary number must be non-zero and no greater than the subordinate one. A bridge that
// breaks this ends the lookup right after its two bus number reads, before its window is read.
// Nothing has been written by then, because bridges are enabled only once the UART is found. The
// last row shows that 2 and 2 is valid: it names a single bus.
std::vector<BRIDGE_BUS_NUMBERS_ROW> BridgeBusNumbersRows() {
  const Trace SecondBridge = {R8(1, 0, 0, 0x19, 2), R8(1, 0, 0, 0x1A, 2)};
  return {
      {"first secondary 0", 0, 0, 2, 0, {R8(0, 28, 0, 0x19, 0), R8(0, 28, 0, 0x1A, 2)}},
      {"first secondary above subordinate", 0, 3, 2, 0, {R8(0, 28, 0, 0x19, 3), R8(0, 28, 0, 0x1A, 2)}},
      {"second secondary 0", 1, 0, 2, 0, Join({RootPortIoCheck(2), {R8(1, 0, 0, 0x19, 0), R8(1, 0, 0, 0x1A, 2)}})},
      {"second secondary above subordinate", 1, 2, 1, 0,
       Join({RootPortIoCheck(2), {R8(1, 0, 0, 0x19, 2), R8(1, 0, 0, 0x1A, 1)}})},
      {"secondary equal to subordinate", 1, 2, 2, 0x6000,
       Join({RootPortIoCheck(2),
             SecondBridge,
             {R8(1, 0, 0, 0x1D, 0x61), R16(1, 0, 0, 0x32, 0), R8(1, 0, 0, 0x1C, 0x61), R16(1, 0, 0, 0x30, 0),
              R32(2, 1, 0, 0x10, 0x6001), R32(2, 1, 0, 0x10, 0x6001), R16(2, 1, 0, 0x04, 0x0003),
              W16(2, 1, 0, 0x04, 0x0003)},
             kRootPortIoEnable,
             {R16(1, 0, 0, 0x04, 0x0007), W16(1, 0, 0, 0x04, 0x0007), R8(1, 0, 0, 0x19, 2)}})},
  };
}

class BridgeBusNumbers : public Locator, public ::testing::WithParamInterface<BRIDGE_BUS_NUMBERS_ROW> {};

TEST_P(BridgeBusNumbers, MustNameABusBelowTheBridge) {
  const BRIDGE_BUS_NUMBERS_ROW &Case = GetParam();
  Sim::PciUartBoardSetup Setup = Sim::UartBehindTwoBridges();
  Setup.Bridges[Case.Bridge].Setup.SecondaryBus = Case.Secondary;
  Setup.Bridges[Case.Bridge].Setup.SubordinateBus = Case.Subordinate;
  gPcd.PcdSerialUseMmio = FALSE;
  EXPECT_EQ(Locate(Setup), Case.Base);
  EXPECT_EQ(Board->Trace(), Case.Accesses);
}

INSTANTIATE_TEST_SUITE_P(Rows, BridgeBusNumbers, ::testing::ValuesIn(BridgeBusNumbersRows()), RowName());

using Sim::IoAddressing;
// Base and limit each declare their own addressing. A half that says 16-bit has its upper register
// left unread and counted as 0, whatever the other half says.
struct IO_WINDOW_HALVES_ROW {
  const char *Name;
  IoAddressing BaseAddressing;
  std::uint16_t BaseUpper;
  IoAddressing LimitAddressing;
  std::uint16_t LimitUpper;
  UINTN Base;
  Trace Window;  // the window reads after the bus numbers
};

std::vector<IO_WINDOW_HALVES_ROW> IoWindowHalvesRows() {
  // What follows an accepted window: the BAR is read twice, holds 0x6000 and so is not written,
  // and then the UART's command register gets its decode bits.
  const Trace Found = {R32(1, 0, 0, 0x10, 0x6001), R32(1, 0, 0, 0x10, 0x6001), R16(1, 0, 0, 0x04, 0x0003),
                       W16(1, 0, 0, 0x04, 0x0003)};
  // An upper half of 0x0001 adds 0x10000. The limit then becomes 0x16FFF, past the 64K of I/O
  // space. A widened base becomes 0x16000, above a limit of 0x6FFF. Widening both gives
  // 0x16000-0x16FFF, a well-formed window that still lies outside I/O space. All three are refused
  // before the UART is read.
  return {
      {"both 16-bit", IoAddressing::Bits16, 0, IoAddressing::Bits16, 0, 0x6000,
       Join({{R8(0, 28, 0, 0x1D, 0x60), R8(0, 28, 0, 0x1C, 0x60)}, Found, kRootPortIoEnable})},
      {"limit widened past 64K",
       IoAddressing::Bits32,
       0,
       IoAddressing::Bits32,
       0x0001,
       0,
       {R8(0, 28, 0, 0x1D, 0x61), R16(0, 28, 0, 0x32, 0x0001), R8(0, 28, 0, 0x1C, 0x61), R16(0, 28, 0, 0x30, 0)}},
      {"only the limit 32-bit", IoAddressing::Bits16, 0, IoAddressing::Bits32, 0, 0x6000,
       Join({{R8(0, 28, 0, 0x1D, 0x61), R16(0, 28, 0, 0x32, 0), R8(0, 28, 0, 0x1C, 0x60)}, Found, kRootPortIoEnable})},
      {"only the base 32-bit, widened above the limit",
       IoAddressing::Bits32,
       0x0001,
       IoAddressing::Bits16,
       0,
       0,
       {R8(0, 28, 0, 0x1D, 0x60), R8(0, 28, 0, 0x1C, 0x61), R16(0, 28, 0, 0x30, 0x0001)}},
      {"both widened alike",
       IoAddressing::Bits32,
       0x0001,
       IoAddressing::Bits32,
       0x0001,
       0,
       {R8(0, 28, 0, 0x1D, 0x61), R16(0, 28, 0, 0x32, 0x0001), R8(0, 28, 0, 0x1C, 0x61), R16(0, 28, 0, 0x30, 0x0001)}},
  };
}

class IoWindowHalves : public Locator, public ::testing::WithParamInterface<IO_WINDOW_HALVES_ROW> {};

TEST_P(IoWindowHalves, TakeTheirOwnUpperRegisters) {
  const IO_WINDOW_HALVES_ROW &Case = GetParam();
  Sim::PciUartBoardSetup Setup = Sim::UartBehindOneBridge();
  Sim::PciBridgeSetup &Bridge = Setup.Bridges[0].Setup;
  Bridge.IoBaseAddressing = Case.BaseAddressing;
  Bridge.IoBaseUpper16 = Case.BaseUpper;
  Bridge.IoLimitAddressing = Case.LimitAddressing;
  Bridge.IoLimitUpper16 = Case.LimitUpper;
  gPcd.PcdSerialUseMmio = FALSE;
  EXPECT_EQ(Locate(Setup), Case.Base);
  EXPECT_EQ(Board->Trace(), Join({{R8(0, 28, 0, 0x19, 1), R8(0, 28, 0, 0x1A, 1)}, Case.Window}));
}

INSTANTIATE_TEST_SUITE_P(Rows, IoWindowHalves, ::testing::ValuesIn(IoWindowHalvesRows()), RowName());

// How far the lookup gets, in order. Each later stop keeps the accesses of the earlier ones and
// adds its own, which is how the test below builds its expected trace.
enum class STOP { SecondWindow, BarWindow, Found };
struct BRIDGE_WINDOW_ROW {
  const char *Name;
  BOOLEAN UseMmio;
  std::uint16_t Base;  // of the second bridge: the memory register, or the I/O byte
  std::uint16_t Limit;
  std::uint64_t Bar;
  STOP Stop;
};

// A memory register covers 1 MiB and an I/O byte 4 KiB, so equal base and limit still leave an
// open window: 0xC110/0xC110 is 0xC1100000-0xC11FFFFF. A BAR at 0xC1000000 is inside the first
// bridge's window but below that one, and is refused. A base above the limit, such as
// 0xC110/0xC100, means a closed window.
std::vector<BRIDGE_WINDOW_ROW> BridgeWindowRows() {
  // The first bridge forwards memory 0xC1000000-0xC11FFFFF (registers 0xC100/0xC110) and I/O
  // 0x6000-0x7FFF (bytes 0x60/0x70).
  return {
      {"memory: same window", TRUE, 0xC100, 0xC110, 0xC1000000, STOP::Found},
      {"memory: closed", TRUE, 0xC110, 0xC100, 0xC1000000, STOP::SecondWindow},
      {"memory: base below the parent's", TRUE, 0xC000, 0xC110, 0xC1000000, STOP::SecondWindow},
      {"memory: limit above the parent's", TRUE, 0xC100, 0xC120, 0xC1000000, STOP::SecondWindow},
      {"memory: base above the parent's limit", TRUE, 0xC120, 0xC130, 0xC1000000, STOP::SecondWindow},
      {"memory: BAR in the first window, not the last", TRUE, 0xC110, 0xC110, 0xC1000000, STOP::BarWindow},
      {"memory: BAR start in the last window", TRUE, 0xC110, 0xC110, 0xC11FF000, STOP::Found},
      {"io: inside", FALSE, 0x70, 0x70, 0x7000, STOP::Found},
      {"io: closed", FALSE, 0x70, 0x60, 0x7000, STOP::SecondWindow},
      {"io: limit above the parent's", FALSE, 0x70, 0x80, 0x7000, STOP::SecondWindow},
      {"io: BAR in the first window, not the last", FALSE, 0x70, 0x70, 0x6000, STOP::BarWindow},
  };
}

class BridgeWindow : public Locator, public ::testing::WithParamInterface<BRIDGE_WINDOW_ROW> {};

TEST_P(BridgeWindow, MustLieInsideItsParents) {
  const BRIDGE_WINDOW_ROW &Case = GetParam();
  Sim::PciUartBoardSetup Setup = Sim::UartBehindTwoBridges();
  // Raises the first bridge's I/O limit from 0x6FFF to 0x7FFF. This leaves room for a second
  // window, 0x7000-0x7FFF, that is inside the first but smaller.
  Setup.Bridges[0].Setup.IoLimit = 0x70;
  Sim::PciBridgeSetup &Second = Setup.Bridges[1].Setup;
  if (Case.UseMmio) {
    Second.MemoryBase = Case.Base;
    Second.MemoryLimit = Case.Limit;
    // The UART has its I/O BAR at index 0 and its memory BAR at index 1, so the memory case first
    // reads 0x6001 at register 0x10 and passes over it.
    Setup.Uart.Bars[1].Address = Case.Bar;
  } else {
    // The row's 16-bit fields serve both cases, but the I/O registers hold one byte.
    Second.IoBase = static_cast<std::uint8_t>(Case.Base);
    Second.IoLimit = static_cast<std::uint8_t>(Case.Limit);
    Setup.Uart.Bars[0].Address = Case.Bar;
  }
  gPcd.PcdSerialUseMmio = Case.UseMmio;
  EXPECT_EQ(Locate(Setup), Case.Stop == STOP::Found ? Case.Bar : 0);

  // Both cases read the limit before the base. The I/O bytes are expected with bit 0 set because
  // both bridges use 32-bit I/O addressing, so their upper registers are read too.
  Trace Expected =
      Case.UseMmio ? Trace{R8(0, 28, 0, 0x19, 1),          R8(0, 28, 0, 0x1A, 2),        R16(0, 28, 0, 0x22, 0xC110),
                           R16(0, 28, 0, 0x20, 0xC100),    R8(1, 0, 0, 0x19, 2),         R8(1, 0, 0, 0x1A, 2),
                           R16(1, 0, 0, 0x22, Case.Limit), R16(1, 0, 0, 0x20, Case.Base)}
                   : Trace{R8(0, 28, 0, 0x19, 1),
                           R8(0, 28, 0, 0x1A, 2),
                           R8(0, 28, 0, 0x1D, 0x71),
                           R16(0, 28, 0, 0x32, 0),
                           R8(0, 28, 0, 0x1C, 0x61),
                           R16(0, 28, 0, 0x30, 0),
                           R8(1, 0, 0, 0x19, 2),
                           R8(1, 0, 0, 0x1A, 2),
                           R8(1, 0, 0, 0x1D, Case.Limit | 1u),
                           R16(1, 0, 0, 0x32, 0),
                           R8(1, 0, 0, 0x1C, Case.Base | 1u),
                           R16(1, 0, 0, 0x30, 0)};
  // The BAR is read only after every bridge window has passed. Its second read, the claim, comes
  // before the address is compared with the last window, so a refused BAR shows both reads as
  // well.
  if (Case.Stop != STOP::SecondWindow) {
    const Trace Bar =
        Case.UseMmio ? Trace{R32(2, 1, 0, 0x10, 0x6001), R32(2, 1, 0, 0x14, Case.Bar), R32(2, 1, 0, 0x14, Case.Bar)}
                     : Trace{R32(2, 1, 0, 0x10, Case.Bar | 1), R32(2, 1, 0, 0x10, Case.Bar | 1)};
    Expected = Join({Expected, Bar});
  }
  // Decoding is switched on at the UART first and then at the bridges from bus 0 down. No command
  // register is written for a UART that was refused.
  if (Case.Stop == STOP::Found) {
    Expected = Join({Expected,
                     {R16(2, 1, 0, 0x04, 0x0003), W16(2, 1, 0, 0x04, 0x0003), R16(0, 28, 0, 0x04, 0x0007),
                      W16(0, 28, 0, 0x04, 0x0007), R8(0, 28, 0, 0x19, 1), R16(1, 0, 0, 0x04, 0x0007),
                      W16(1, 0, 0, 0x04, 0x0007), R8(1, 0, 0, 0x19, 2)}});
  }
  EXPECT_EQ(Board->Trace(), Expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, BridgeWindow, ::testing::ValuesIn(BridgeWindowRows()), RowName());

struct ZERO_MEMORY_BAR0_ROW {
  const char *Name;
  Sim::BarSetup Bar0;
  bool Answers;  // the UART is reached at the claimed address afterwards
};

// An unimplemented BAR reads 0, just like a memory BAR without an address, so the lookup cannot
// tell the two apart and claims either. Only the access at the end of the test shows the
// difference.
std::vector<ZERO_MEMORY_BAR0_ROW> ZeroMemoryBar0Rows() {
  return {
      {"unassigned memory BAR", {Sim::BarKind::Memory32, 0x10, 0}, true},
      {"unimplemented BAR", {}, false},  // the write is not read back
  };
}

class ZeroMemoryBar0 : public Locator, public ::testing::WithParamInterface<ZERO_MEMORY_BAR0_ROW> {};

TEST_P(ZeroMemoryBar0, IsClaimedWhateverFollows) {
  const ZERO_MEMORY_BAR0_ROW &Case = GetParam();
  Sim::PciUartSetup Uart;
  // BARs 1 and 3 hold usable memory addresses, but the search stops at the first BAR that looks
  // like memory and never reads them.
  Uart.Bars = {Case.Bar0,
               {Sim::BarKind::Memory32, 0x1000, 0xC1000000},
               {Sim::BarKind::Io, 8, 0x6000},
               {Sim::BarKind::Memory64, 0x1000, 0xD0000000}};
  Uart.Command = 0x0003;
  Sim::PciUartBoardSetup Setup = Sim::UartOnRootBus();
  Setup.Uart = Uart;
  gPcd.PcdSerialUseMmio = TRUE;
  // Bits 0-3 of a memory BAR are not address bits, so the configured 0x3F8 becomes 0x3F0. An I/O
  // claim drops only bits 0-2 and would keep 0x3F8.
  EXPECT_EQ(Locate(Setup), 0x3F0u);
  EXPECT_EQ(Board->Trace(), (Trace{R32(0, 3, 0, 0x10, 0), R32(0, 3, 0, 0x10, 0), W32(0, 3, 0, 0x10, 0x3F0),
                                   R16(0, 3, 0, 0x04, 0x0003), W16(0, 3, 0, 0x04, 0x0003)}));
  // Writes and reads back the register at offset 7. Where no device decodes the address, the read
  // gives all ones.
  Board->Write(Sim::Space::Memory, 0x3F0 + 7, 1, 0xA5);
  EXPECT_EQ(Board->Read(Sim::Space::Memory, 0x3F0 + 7, 1), Case.Answers ? 0xA5u : 0xFFu);
}

INSTANTIATE_TEST_SUITE_P(Rows, ZeroMemoryBar0, ::testing::ValuesIn(ZeroMemoryBar0Rows()), RowName());

TEST_F(Locator, BarThatHoldsAnAddressKeepsIt) {
  // The configured base is 0x3F8; the BAR's own address wins, and nothing is written to it.
  Sim::PciUartBoardSetup Setup = Sim::UartBehindOneBridge();
  gPcd.PcdSerialUseMmio = TRUE;
  EXPECT_EQ(Locate(Setup), 0xC1000000u);
  EXPECT_EQ(Board->Trace(),
            (Trace{R8(0, 28, 0, 0x19, 1), R8(0, 28, 0, 0x1A, 1), R16(0, 28, 0, 0x22, 0xC110),
                   R16(0, 28, 0, 0x20, 0xC100), R32(1, 0, 0, 0x10, 0x6001), R32(1, 0, 0, 0x14, 0xC1000000),
                   R32(1, 0, 0, 0x14, 0xC1000000), R16(1, 0, 0, 0x04, 0x0003), W16(1, 0, 0, 0x04, 0x0003),
                   R16(0, 28, 0, 0x04, 0x0007), W16(0, 28, 0, 0x04, 0x0007), R8(0, 28, 0, 0x19, 1)}));
  // Calls the claim directly on the I/O BAR, which reads 0x6001. Masked with 0xFFFFFFF8 this is
  // 0x6000, not zero, so the proposed 0x3F8 is ignored.
  EXPECT_EQ(SerialPortClaimBar(PCI_LIB_ADDRESS(1, 0, 0, 0x10), 0x3F8, 0xFFFFFFF8), 0x6000u);
  EXPECT_EQ(Board->UartFunction.BarAddress(0), 0x6000u);
}

struct UART_LEAVING_A_LOW_POWER_STATE_ROW {
  const char *Name;
  BOOLEAN UseMmio;
  std::uint8_t State;
  std::uint8_t FifoControl;
  Trace Power;  // after the UART's command register
};

// The low two bits of register 0x44 are the power state: 0x000B is D3 and 0x0009 is D1. Writing
// 0x0008 clears them and keeps bit 3. The first read checks the state and the second belongs to
// the update, so a UART already in D0 shows a single read. The FIFO control value loses its reset
// bits: 0x07 & 0x21 is 0x01, and 0x27 & 0x21 is 0x21.
std::vector<UART_LEAVING_A_LOW_POWER_STATE_ROW> UartLeavingALowPowerStateRows() {
  return {
      {"D3, I/O, shipped FIFO control",
       FALSE,
       3,
       0x07,
       {R16(1, 0, 0, 0x44, 0x000B), R16(1, 0, 0, 0x44, 0x000B), W16(1, 0, 0, 0x44, 0x0008),
        Sim::IoWrite(0x6002, 1, 0x01)}},
      {"D3, memory, 64-byte FIFO",
       TRUE,
       3,
       0x27,
       {R16(1, 0, 0, 0x44, 0x000B), R16(1, 0, 0, 0x44, 0x000B), W16(1, 0, 0, 0x44, 0x0008),
        Sim::MemWrite(0xC1000002, 1, 0x21)}},
      {"D1, I/O",
       FALSE,
       1,
       0x07,
       {R16(1, 0, 0, 0x44, 0x0009), R16(1, 0, 0, 0x44, 0x0009), W16(1, 0, 0, 0x44, 0x0008),
        Sim::IoWrite(0x6002, 1, 0x01)}},
      {"already D0", FALSE, 0, 0x07, {R16(1, 0, 0, 0x44, 0x0008)}},
  };
}

class UartLeavingALowPowerState : public Locator,
                                  public ::testing::WithParamInterface<UART_LEAVING_A_LOW_POWER_STATE_ROW> {};

TEST_P(UartLeavingALowPowerState, GetsItsFifoControlAtOnce) {
  const UART_LEAVING_A_LOW_POWER_STATE_ROW &Case = GetParam();
  Sim::PciUartBoardSetup Setup = Sim::UartBehindOneBridge();
  Setup.Uart.PowerManagementRegister = 0x44;
  Setup.Uart.PowerState = Case.State;
  gPcd.PcdSerialUseMmio = Case.UseMmio;
  gPcd.PcdSerialFifoControl = Case.FifoControl;
  const UINTN Base = Locate(Setup);
  EXPECT_EQ(Base, Case.UseMmio ? 0xC1000000u : 0x6000u);

  const Trace &All = Board->Trace();
  // Command bit 0 decodes I/O and bit 1 memory. The root port's 0x0007 already holds both, so the
  // value written back equals the value read.
  const std::uint16_t Decode = Case.UseMmio ? 0x0002 : 0x0001;
  // The UART's command write is the point after which its power state is handled, so only the part
  // behind it is compared. The assertion has to come first, because stepping past end() would be
  // invalid.
  const auto Command = std::find(All.begin(), All.end(), W16(1, 0, 0, 0x04, 0x0003));
  ASSERT_NE(Command, All.end());
  EXPECT_EQ(
      Trace(Command + 1, All.end()),
      Join({Case.Power, {R16(0, 28, 0, 0x04, 0x0007), W16(0, 28, 0, 0x04, 0x0007 | Decode), R8(0, 28, 0, 0x19, 1)}}));
  EXPECT_TRUE(Board->UartFunction.InD0());
  EXPECT_EQ(Board->Uart.FifoResets(), 0u);
  // FIFO control is written only when the UART leaves a low power state, so the D0 row ends with
  // the FIFOs still off. The write arrives because the root port forwards both spaces from the
  // start.
  EXPECT_EQ(Board->Uart.FifosEnabled(), Case.State != 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, UartLeavingALowPowerState, ::testing::ValuesIn(UartLeavingALowPowerStateRows()),
                         RowName());

TEST_F(Locator, IoCaseFindsNoIoBarAmongMemoryBars) {
  Sim::PciUartBoardSetup Setup = Sim::UartOnRootBus();
  // The 64-bit BAR sits above 4 GiB with bit 32 set: its upper half reads odd, yet is no I/O BAR.
  Setup.Uart.Bars = {Sim::BarSetup{Sim::BarKind::Memory32, 0x1000, 0xC1000000},
                     {Sim::BarKind::Memory64, 0x1000, 0x1'C000'0000ull},
                     {},
                     {Sim::BarKind::Memory32, 0x100, 0xC2000000, true}};
  gPcd.PcdSerialUseMmio = FALSE;
  // The search goes from register 0x14 straight to 0x1C. Register 0x18 is the upper half of the
  // 64-bit BAR and would read 0x1, which has the I/O bit set. The empty BARs at 0x20 and 0x24 read
  // 0, which is not I/O, so they are not claimed.
  EXPECT_EQ(Locate(Setup), 0u);
  EXPECT_EQ(Board->Trace(), (Trace{R32(0, 3, 0, 0x10, 0xC1000000), R32(0, 3, 0, 0x14, 0xC0000004),
                                   R32(0, 3, 0, 0x1C, 0xC2000008), R32(0, 3, 0, 0x20, 0), R32(0, 3, 0, 0x24, 0)}));
  EXPECT_EQ(Board->UartFunction.BarAddress(1), 0x1'C000'0000ull);
}

struct MEMORY_64_BIT_BAR_ROW {
  const char *Name;
  std::uint64_t Address;
  UINTN Found;
  Trace Accesses;
};

// For a 64-bit BAR the upper half is read before the claim and has to be 0. The rows "unassigned"
// and "above 4G" read the same low half, 0x00000004, and only the upper half tells them apart.
// Without that check, the address 0x200000000 would be taken for an empty BAR and overwritten. The
// claim itself writes just the low half.
std::vector<MEMORY_64_BIT_BAR_ROW> Memory64BitBarRows() {
  return {
      {"below 4G",
       0xD0000000,
       0xD0000000,
       {R32(0, 3, 0, 0x10, 0xD0000004), R32(0, 3, 0, 0x14, 0), R32(0, 3, 0, 0x10, 0xD0000004),
        R16(0, 3, 0, 0x04, 0x0003), W16(0, 3, 0, 0x04, 0x0003)}},
      {"unassigned",
       0,
       0x3F0,
       {R32(0, 3, 0, 0x10, 0x00000004), R32(0, 3, 0, 0x14, 0), R32(0, 3, 0, 0x10, 0x00000004),
        W32(0, 3, 0, 0x10, 0x3F0), R16(0, 3, 0, 0x04, 0x0003), W16(0, 3, 0, 0x04, 0x0003)}},
      {"above 4G", 0x2'0000'0000ull, 0, {R32(0, 3, 0, 0x10, 0x00000004), R32(0, 3, 0, 0x14, 0x2)}},
  };
}

class Memory64BitBar : public Locator, public ::testing::WithParamInterface<MEMORY_64_BIT_BAR_ROW> {};

TEST_P(Memory64BitBar, IsNotTakenAbove4G) {
  const MEMORY_64_BIT_BAR_ROW &Case = GetParam();
  Sim::PciUartBoardSetup Setup = Sim::UartOnRootBus();
  Setup.Uart.Bars = {Sim::BarSetup{Sim::BarKind::Memory64, 0x1000, Case.Address}};
  gPcd.PcdSerialUseMmio = TRUE;
  EXPECT_EQ(Locate(Setup), Case.Found);
  EXPECT_EQ(Board->Trace(), Case.Accesses);
}

INSTANTIATE_TEST_SUITE_P(Rows, Memory64BitBar, ::testing::ValuesIn(Memory64BitBarRows()), RowName());

class LocatorOnTwoBridges : public Locator {
 protected:
  // Both bridges and the UART have power management; the lower bridge and the UART start in D3
  // and nobody forwards or decodes I/O yet.
  static Sim::PciUartBoardSetup Asleep() {
    Sim::PciUartBoardSetup Setup = Sim::UartBehindTwoBridges();
    for (Sim::PciBridgeSlot &Bridge : Setup.Bridges) {
      // 0x0002 is memory decoding alone. I/O forwarding and bus mastering start off, so the tests
      // can see which bits the lookup adds.
      Bridge.Setup.Command = 0x0002;
      Bridge.Setup.PowerManagementRegister = 0x48;
    }
    Setup.Bridges[1].Setup.PowerState = 3;
    Setup.Uart.Bars[0].Address = 0;
    Setup.Uart.Command = 0x0000;
    Setup.Uart.PowerManagementRegister = 0x44;
    Setup.Uart.PowerState = 3;
    return Setup;
  }
};

TEST_F(LocatorOnTwoBridges, SecondWalkEnablesEachBridgeAfterTheUart) {
  gPcd.PcdSerialUseMmio = FALSE;
  // The configured base lies in 0x6000-0x6FFF, the window both bridges forward. At 0x3F8 the
  // claimed UART could not be reached from bus 0.
  gPcd.PcdSerialRegisterBase = 0x6010;
  EXPECT_EQ(Locate(Asleep()), 0x6010u);
  EXPECT_EQ(
      Board->Trace(),
      Join({{R8(0, 28, 0, 0x19, 1), R8(0, 28, 0, 0x1A, 2), R8(0, 28, 0, 0x1D, 0x61), R16(0, 28, 0, 0x32, 0),
             R8(0, 28, 0, 0x1C, 0x61), R16(0, 28, 0, 0x30, 0), R8(1, 0, 0, 0x19, 2), R8(1, 0, 0, 0x1A, 2),
             R8(1, 0, 0, 0x1D, 0x61), R16(1, 0, 0, 0x32, 0), R8(1, 0, 0, 0x1C, 0x61), R16(1, 0, 0, 0x30, 0)},
            // the UART: BAR claimed, decoding, D0 and FIFO control
            {R32(2, 1, 0, 0x10, 0x0001), R32(2, 1, 0, 0x10, 0x0001), W32(2, 1, 0, 0x10, 0x6010),
             R16(2, 1, 0, 0x04, 0x0000), W16(2, 1, 0, 0x04, 0x0001), R16(2, 1, 0, 0x44, 0x000B),
             R16(2, 1, 0, 0x44, 0x000B), W16(2, 1, 0, 0x44, 0x0008), Sim::IoWrite(0x6012, 1, 0x01)},
            // the bridges from bus 0 down: decoding, then power where it is low, no FIFO write
            {R16(0, 28, 0, 0x04, 0x0002), W16(0, 28, 0, 0x04, 0x0003), R16(0, 28, 0, 0x48, 0x0008),
             R8(0, 28, 0, 0x19, 1), R16(1, 0, 0, 0x04, 0x0002), W16(1, 0, 0, 0x04, 0x0003), R16(1, 0, 0, 0x48, 0x000B),
             R16(1, 0, 0, 0x48, 0x000B), W16(1, 0, 0, 0x48, 0x0008), R8(1, 0, 0, 0x19, 2)}}));

  // The FIFO-control write went out before the bridges forwarded I/O, so it never arrived; the
  // UART answers at its port only after the second walk.
  EXPECT_FALSE(Board->Uart.FifosEnabled());
  // 0x6017 is offset 7 from the claimed base. The value comes back only if both bridges forward
  // I/O and the UART decodes it.
  Board->Write(Sim::Space::Io, 0x6017, 1, 0x5A);
  EXPECT_EQ(Board->Read(Sim::Space::Io, 0x6017, 1), 0x5Au);
  // The lookup adds only the decode bit it needs, 0x0002 to 0x0003 on the bridges and 0x0000 to
  // 0x0001 on the UART, so bus mastering must still be off.
  for (const auto &Bridge : Board->Bridges) {
    EXPECT_FALSE(Bridge->CommandHas(Sim::PciCommand::BusMaster));
  }
  EXPECT_FALSE(Board->UartFunction.CommandHas(Sim::PciCommand::BusMaster));
}

TEST_F(LocatorOnTwoBridges, RepeatCallWritesOnlyCommandRegisters) {
  gPcd.PcdSerialUseMmio = FALSE;
  gPcd.PcdSerialRegisterBase = 0x6010;
  // The first call brings the hardware to its final state, and the second is meaningless without
  // it, so a failure here ends the test.
  ASSERT_EQ(Locate(Asleep()), 0x6010u);
  Board->ClearTrace();
  EXPECT_EQ(SerialPortLocatePciUart(), 0x6010u);
  // The BAR now reads 0x6011 and is not claimed again. The power registers read 0x0008, so each is
  // read once and neither power nor FIFO control is written. The command registers are written
  // back without a check for a change.
  EXPECT_EQ(Board->Trace(),
            Join({RootPortIoCheck(2),
                  {R8(1, 0, 0, 0x19, 2), R8(1, 0, 0, 0x1A, 2), R8(1, 0, 0, 0x1D, 0x61), R16(1, 0, 0, 0x32, 0),
                   R8(1, 0, 0, 0x1C, 0x61), R16(1, 0, 0, 0x30, 0), R32(2, 1, 0, 0x10, 0x6011),
                   R32(2, 1, 0, 0x10, 0x6011), R16(2, 1, 0, 0x04, 0x0001), W16(2, 1, 0, 0x04, 0x0001),
                   R16(2, 1, 0, 0x44, 0x0008), R16(0, 28, 0, 0x04, 0x0003), W16(0, 28, 0, 0x04, 0x0003),
                   R16(0, 28, 0, 0x48, 0x0008), R8(0, 28, 0, 0x19, 1), R16(1, 0, 0, 0x04, 0x0003),
                   W16(1, 0, 0, 0x04, 0x0003), R16(1, 0, 0, 0x48, 0x0008), R8(1, 0, 0, 0x19, 2)}}));

  // The memory case likewise writes nothing but the three command registers the second time.
  gPcd.PcdSerialUseMmio = TRUE;
  gPcd.PcdSerialRegisterBase = 0xC1010000;
  Sim::PciUartBoardSetup Setup = Asleep();
  // Empties the memory BAR as well, so the first call has to claim it at 0xC1010000, an address
  // inside the first bridge's window.
  Setup.Uart.Bars[1].Address = 0;
  ASSERT_EQ(Locate(Setup), 0xC1010000u);
  Board->ClearTrace();
  EXPECT_EQ(SerialPortLocatePciUart(), 0xC1010000u);
  std::vector<std::uint64_t> Written;
  // Collects the written addresses in order, so the comparison below also fixes the sequence: the
  // UART, then the bridge on bus 0, then the one on bus 1. A repeated claim, power change or FIFO
  // write would add an entry.
  for (const Access &Entry : Board->Trace()) {
    if (Entry.op == Sim::Op::Write) {
      Written.push_back(Entry.address);
    }
  }
  EXPECT_EQ(Written, (std::vector<std::uint64_t>{Ecam(2, 1, 0, 0x04), Ecam(0, 28, 0, 0x04), Ecam(1, 0, 0, 0x04)}));
}

}  // namespace
