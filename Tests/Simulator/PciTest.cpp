// The PCI models against what the hardware does, independent of any driver code.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "RowName.h"
#include "Simulator/Board.h"
#include "Simulator/Pci.h"
#include "Simulator/PciBoards.h"
#include "Simulator/PciDevices.h"

namespace {

constexpr std::uint64_t kEcamBase = 0x80000000;

// Eight bytes that keep what is written: enough to see whether an access arrived.
class RegisterFile : public Sim::Device {
 public:
  // LastOffset is recorded before the range check, so a test can see where an access landed even
  // beyond the eight bytes. Such a read returns 0, which stays distinct from the 0xFF of an
  // undecoded address.
  std::uint64_t Read(std::uint64_t Offset, std::uint8_t) override {
    LastOffset = Offset;
    return Offset < Bytes.size() ? Bytes[Offset] : 0;
  }
  void Write(std::uint64_t Offset, std::uint8_t, std::uint64_t Value) override {
    LastOffset = Offset;
    if (Offset < Bytes.size()) {
      Bytes[Offset] = static_cast<std::uint8_t>(Value);
    }
  }
  std::array<std::uint8_t, 8> Bytes{};
  std::uint64_t LastOffset = 0;
};

class Pci : public ::testing::Test {
 protected:
  Sim::Board Board;
  // Built from Board, so it must be declared after it: members are constructed in order and
  // destroyed in reverse.
  Sim::PciHost Host{Board, kEcamBase};

  // The latch takes the dword, the data port the byte lane: register 0x0B latches the dword at
  // 0x08 and is read at 0xCFC + 3. The latch is rewritten for each access, so calls do not depend
  // on each other.
  std::uint32_t PortRead(unsigned Bus, unsigned Device, unsigned Function, unsigned Register, std::uint8_t Width) {
    Board.Write(Sim::Space::Io, 0xCF8, 4, Sim::ConfigAddress(Bus, Device, Function, Register));
    return static_cast<std::uint32_t>(Board.Read(Sim::Space::Io, 0xCFC + (Register & 3), Width));
  }
  void PortWrite(unsigned Bus, unsigned Device, unsigned Function, unsigned Register, std::uint8_t Width,
                 std::uint32_t Value) {
    Board.Write(Sim::Space::Io, 0xCF8, 4, Sim::ConfigAddress(Bus, Device, Function, Register));
    Board.Write(Sim::Space::Io, 0xCFC + (Register & 3), Width, Value);
  }
  std::uint32_t EcamRead(unsigned Bus, unsigned Device, unsigned Function, unsigned Register, std::uint8_t Width) {
    return static_cast<std::uint32_t>(
        Board.Read(Sim::Space::Memory, Host.Ecam(Bus, Device, Function, Register), Width));
  }
  void EcamWrite(unsigned Bus, unsigned Device, unsigned Function, unsigned Register, std::uint8_t Width,
                 std::uint32_t Value) {
    Board.Write(Sim::Space::Memory, Host.Ecam(Bus, Device, Function, Register), Width, Value);
  }
  std::uint64_t IoRead(std::uint64_t Port) { return Board.Read(Sim::Space::Io, Port, 1); }
  std::uint64_t MemRead(std::uint64_t Address) { return Board.Read(Sim::Space::Memory, Address, 1); }
};

// A bridge to bus 1 with windows as firmware left QEMU's root port.
Sim::PciBridgeSetup ToBus1(std::uint16_t Command) {
  // Secondary and subordinate bus are both 1, so exactly one bus lies behind it.
  Sim::PciBridgeSetup Setup = Sim::RootPort(1, 1);
  Setup.Command = Command;
  return Setup;
}

Sim::PciUartSetup UartWith(Sim::BarSetup Bar0, std::uint16_t Command = 0) {
  Sim::PciUartSetup Setup;
  Setup.Bars[0] = Bar0;
  Setup.Command = Command;
  return Setup;
}

TEST_F(Pci, BothMechanismsReachTheSameRegisters) {
  Sim::LpcBridge Lpc;
  Host.Attach(31, 0, Lpc);

  EXPECT_EQ(PortRead(0, 31, 0, 0x00, 4), 0x29188086u);
  EXPECT_EQ(EcamRead(0, 31, 0, 0x00, 4), 0x29188086u);
  EXPECT_EQ(PortRead(0, 31, 0, 0x02, 2), 0x2918u);  // word at 0xCFE
  EXPECT_EQ(PortRead(0, 31, 0, 0x0B, 1), 0x06u);    // byte at 0xCFF: bridge class
  EXPECT_EQ(EcamRead(0, 31, 0, 0x0E, 1), 0x80u);    // multi-function header

  EXPECT_EQ(PortRead(0, 31, 0, 0x80, 4), 0x00050000u);
  PortWrite(0, 31, 0, 0x80, 4, 0x040B1010);
  EXPECT_EQ(EcamRead(0, 31, 0, 0x80, 4), 0x040B1010u);
  // A byte write through ECAM replaces only bits 8 to 15 of the dword: 0x040B1010 becomes
  // 0x040B2210.
  EcamWrite(0, 31, 0, 0x81, 1, 0x22);
  EXPECT_EQ(PortRead(0, 31, 0, 0x81, 1), 0x22u);
  EXPECT_EQ(PortRead(0, 31, 0, 0x80, 4), 0x040B2210u);

  // Read-only registers keep their value whichever way they are written.
  PortWrite(0, 31, 0, 0x00, 4, 0);
  EcamWrite(0, 31, 0, 0x00, 2, 0);
  EXPECT_EQ(EcamRead(0, 31, 0, 0x00, 4), 0x29188086u);
}

TEST_F(Pci, NobodyAnsweringReadsAllOnes) {
  Sim::LpcBridge Lpc;
  Host.Attach(31, 0, Lpc);

  EXPECT_EQ(PortRead(0, 30, 0, 0x00, 4), 0xFFFFFFFFu);
  EXPECT_EQ(EcamRead(0, 31, 1, 0x00, 2), 0xFFFFu);
  EXPECT_EQ(EcamRead(1, 31, 0, 0x00, 4), 0xFFFFFFFFu);  // no bridge routes bus 1
  EXPECT_EQ(PortRead(1, 31, 0, 0x00, 1), 0xFFu);

  // The data port passes nothing while the latch's enable bit is clear.
  Board.Write(Sim::Space::Io, 0xCF8, 4, Sim::ConfigAddress(0, 31, 0, 0) & 0x7FFFFFFF);
  // Device 31 exists, so the all ones here come from the clear bit 31 and not from an empty slot.
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0xCFC, 4), 0xFFFFFFFFu);

  // Only dword accesses reach the latch; reserved and low bits read 0.
  Board.Write(Sim::Space::Io, 0xCF8, 4, 0xFFFFFFFF);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0xCF8, 4), 0x80FFFFFCu);
  // Had this byte write reached the latch, the read below would give 0x80FFFF00.
  Board.Write(Sim::Space::Io, 0xCF8, 1, 0x00);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0xCF8, 4), 0x80FFFFFCu);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0xCF9, 1), 0xFFu);

  // Every access was traced, answered or not.
  EXPECT_EQ(Board.Trace().back(), Sim::IoRead(0xCF9, 1, 0xFF));
}

// One BAR kind and what sizing it reads back. Upper is the high half of a 64-bit BAR, or 0 where
// the following slot is an unimplemented BAR of its own.
struct BAR_SIZING_ROW {
  const char *Name;
  Sim::BarSetup Bar;
  std::uint32_t Sized;  // read back after writing all ones
  std::uint32_t Upper;  // the next slot after writing all ones there
};

// Sized is the negated size with the type bits added: for 8 ports, 0xFFFFFFF8 plus the I/O bit
// gives 0xFFFFFFF9. For 8 GB the 64-bit mask is 0xFFFFFFFE00000000, so the low half keeps only the
// type bits, 4, and the size shows in the upper half.
std::vector<BAR_SIZING_ROW> BarSizingRows() {
  return {
      {"io 8", {Sim::BarKind::Io, 8, 0x6000}, 0xFFFFFFF9, 0},
      {"memory32 4K", {Sim::BarKind::Memory32, 0x1000, 0}, 0xFFFFF000, 0},
      {"memory32 prefetchable", {Sim::BarKind::Memory32, 0x100, 0, true}, 0xFFFFFF08, 0},
      {"memory64 4K", {Sim::BarKind::Memory64, 0x1000, 0}, 0xFFFFF004, 0xFFFFFFFF},
      {"memory64 8G", {Sim::BarKind::Memory64, 0x200000000ull, 0}, 0x00000004, 0xFFFFFFFE},
      {"none", {}, 0, 0},
  };
}

class BarSizing : public Pci, public ::testing::WithParamInterface<BAR_SIZING_ROW> {};

TEST_P(BarSizing, FollowsTheBarKind) {
  const BAR_SIZING_ROW &Case = GetParam();
  RegisterFile Uart;
  Sim::PciUart Function(Uart, UartWith(Case.Bar));
  Function.ConfigWrite(0x10, 4, 0xFFFFFFFF);
  Function.ConfigWrite(0x14, 4, 0xFFFFFFFF);
  EXPECT_EQ(Function.Peek(0x10, 4), Case.Sized);
  EXPECT_EQ(Function.Peek(0x14, 4), Case.Upper);
}

INSTANTIATE_TEST_SUITE_P(Rows, BarSizing, ::testing::ValuesIn(BarSizingRows()), RowName());

TEST_F(Pci, UartAnswersAtItsBarOnlyWhileDecodingIsOn) {
  RegisterFile Uart;
  Uart.Bytes[5] = 0x60;
  Sim::PciUartSetup Setup;
  Setup.Bars[0] = {Sim::BarKind::Io, 8, 0x6000};
  Setup.Bars[1] = {Sim::BarKind::Memory64, 0x1000, 0x1'C000'0000ull};
  Sim::PciUart Function(Uart, Setup);
  Host.Attach(3, 0, Function);

  EXPECT_EQ(IoRead(0x6005), 0xFFu);
  EXPECT_EQ(MemRead(0x1'C000'0005ull), 0xFFu);

  // Bit 0 of the command register turns on I/O decoding and bit 1 memory decoding. Each write
  // replaces the whole word, so the 0x0002 below also turns I/O off.
  EcamWrite(0, 3, 0, 0x04, 2, 0x0001);
  EXPECT_EQ(IoRead(0x6005), 0x60u);
  EXPECT_EQ(MemRead(0x1'C000'0005ull), 0xFFu);

  EcamWrite(0, 3, 0, 0x04, 2, 0x0002);
  EXPECT_EQ(IoRead(0x6005), 0xFFu);
  EXPECT_EQ(MemRead(0x1'C000'0005ull), 0x60u);

  // Moving the BAR moves the registers.
  EcamWrite(0, 3, 0, 0x14, 4, 0xD0000004);
  // BAR 1 is 64 bits wide and takes slots 0x14 and 0x18. After the low half alone it stands at
  // 0x1'D000'0000; clearing the upper half brings it down to 0xD0000000.
  EcamWrite(0, 3, 0, 0x18, 4, 0);
  EXPECT_EQ(MemRead(0x1'C000'0005ull), 0xFFu);
  EXPECT_EQ(MemRead(0xD0000005), 0x60u);
  Board.Write(Sim::Space::Memory, 0xD0000003, 1, 0x83);
  EXPECT_EQ(Uart.Bytes[3], 0x83u);
  EXPECT_EQ(Function.BarAddress(1), 0xD0000000u);
}

TEST_F(Pci, PowerStatesOtherThanD0SilenceTheUart) {
  RegisterFile Uart;
  Uart.Bytes[5] = 0x60;
  // I/O decoding is on from the start, so only the power state can explain the silence.
  Sim::PciUartSetup Setup = UartWith({Sim::BarKind::Io, 8, 0x6000}, 0x0001);
  Setup.PowerManagementRegister = 0x44;
  Setup.PowerState = 3;
  Sim::PciUart Function(Uart, Setup);
  Host.Attach(3, 0, Function);

  EXPECT_EQ(IoRead(0x6005), 0xFFu);
  EXPECT_EQ(EcamRead(0, 3, 0, 0x44, 2), 0x000Bu);  // D3hot, No_Soft_Reset
  EXPECT_EQ(EcamRead(0, 3, 0, 0x10, 4), 0x6001u);  // configuration still answers

  for (std::uint16_t State : {1, 2}) {
    EcamWrite(0, 3, 0, 0x44, 2, State);
    EXPECT_EQ(IoRead(0x6005), 0xFFu) << "D" << State;
  }
  EcamWrite(0, 3, 0, 0x44, 2, 0x0000);
  EXPECT_EQ(IoRead(0x6005), 0x60u);
  EXPECT_EQ(EcamRead(0, 3, 0, 0x10, 4), 0x6001u);  // leaving D3hot kept the configuration

  // PME status clears by writing one; the read-only bits stay.
  Function.Preset(0x44, 2, 0x8108);
  // The preset 0x8108 is PME status, PME enable and No_Soft_Reset. Writing 0x8000 clears the
  // status through the one in bit 15 and the enable through the zero in bit 8, which leaves
  // 0x0008.
  EcamWrite(0, 3, 0, 0x44, 2, 0x8000);
  EXPECT_EQ(EcamRead(0, 3, 0, 0x44, 2), 0x0008u);
}

class PciBehindBridge : public Pci {
 protected:
  // Function sits at bus 1, device 0, behind the bridge at bus 0, device 28. The byte at offset 5
  // gives the tests a value that differs from both 0 and the 0xFF of silence.
  PciBehindBridge() {
    Uart.Bytes[5] = 0x60;
    Root.Attach(0, 0, Function);
    Host.Attach(28, 0, Root);
  }
  static Sim::PciBridgeSetup RootPort() {
    Sim::PciBridgeSetup Setup = ToBus1(0x0007);
    Setup.PowerManagementRegister = 0x48;
    return Setup;
  }
  // Both BARs lie inside the bridge's windows and both kinds of decoding are on, so a read at
  // 0x6005 or 0xC1000005 reaches the same byte.
  static Sim::PciUartSetup Uart16550() {
    Sim::PciUartSetup Setup;
    Setup.Bars[0] = {Sim::BarKind::Io, 8, 0x6000};
    Setup.Bars[1] = {Sim::BarKind::Memory32, 0x1000, 0xC1000000};
    Setup.Command = 0x0003;
    return Setup;
  }
  RegisterFile Uart;
  Sim::PciBridge Root{RootPort()};
  Sim::PciUart Function{Uart, Uart16550()};
};

TEST_F(PciBehindBridge, ConfigurationFollowsTheBusNumbers) {
  EXPECT_EQ(EcamRead(1, 0, 0, 0x00, 4), 0x00021B36u);
  EXPECT_EQ(PortRead(1, 0, 0, 0x00, 4), 0x00021B36u);
  EXPECT_EQ(EcamRead(1, 1, 0, 0x00, 4), 0xFFFFFFFFu);
  EXPECT_EQ(EcamRead(2, 0, 0, 0x00, 4), 0xFFFFFFFFu);

  // Renumbered, the same function answers on the new bus only.
  EcamWrite(0, 28, 0, 0x19, 1, 5);
  // Register 0x19 is the secondary bus and 0x1A the subordinate. With 5 and 1 the range is empty,
  // so neither bus 1 nor bus 5 is routed until the second write makes it 5 to 5.
  EXPECT_EQ(EcamRead(1, 0, 0, 0x00, 4), 0xFFFFFFFFu);
  EXPECT_EQ(EcamRead(5, 0, 0, 0x00, 4), 0xFFFFFFFFu);  // above the subordinate bus
  EcamWrite(0, 28, 0, 0x1A, 1, 5);
  EXPECT_EQ(EcamRead(5, 0, 0, 0x00, 4), 0x00021B36u);

  // Configuration is forwarded in any power state and whatever the command register says.
  EcamWrite(0, 28, 0, 0x04, 2, 0);
  EcamWrite(0, 28, 0, 0x48, 2, 3);
  EXPECT_EQ(EcamRead(5, 0, 0, 0x00, 4), 0x00021B36u);
}

// A single write to the bridge's configuration space, and whether the UART's I/O and memory BARs
// still answer after it.
struct BRIDGE_FORWARDING_ROW {
  const char *Name;
  std::uint16_t Register;
  std::uint8_t Width;
  std::uint32_t Value;
  bool Io;
  bool Memory;
};

// A window register holds the base in its low half and the limit in its high half. 0x5060 is base
// 0x6000 with limit 0x5FFF, and a base above its limit closes the window. 0xC210C200 opens
// 0xC2000000-0xC21FFFFF. The write to 0x30 supplies the upper 16 bits of base and limit, which
// moves the I/O window to 0x16000-0x16FFF.
std::vector<BRIDGE_FORWARDING_ROW> BridgeForwardingRows() {
  return {
      {"io decode off", 0x04, 2, 0x0006, false, true},
      {"memory decode off", 0x04, 2, 0x0005, true, false},
      {"D3hot", 0x48, 2, 0x0003, false, false},
      {"io window moved", 0x1C, 2, 0x7070, false, true},
      {"io window closed", 0x1C, 2, 0x5060, false, true},
      {"io window in the upper 64K", 0x30, 4, 0x00010001, false, true},
      {"memory window moved", 0x20, 4, 0xC210C200, true, false},
      {"memory window closed", 0x20, 4, 0xC000C100, true, false},
  };
}

class BridgeForwarding : public PciBehindBridge, public ::testing::WithParamInterface<BRIDGE_FORWARDING_ROW> {};

TEST_P(BridgeForwarding, PassesOnlyInsideOpenWindows) {
  const BRIDGE_FORWARDING_ROW &Case = GetParam();
  // Fatal checks, because an 0xFF after the change proves nothing unless the path was open before
  // it.
  ASSERT_EQ(IoRead(0x6005), 0x60u) << "open before the change";
  ASSERT_EQ(MemRead(0xC1000005), 0x60u) << "open before the change";
  EcamWrite(0, 28, 0, Case.Register, Case.Width, Case.Value);
  EXPECT_EQ(IoRead(0x6005), Case.Io ? 0x60u : 0xFFu);
  EXPECT_EQ(MemRead(0xC1000005), Case.Memory ? 0x60u : 0xFFu);
}

INSTANTIATE_TEST_SUITE_P(Rows, BridgeForwarding, ::testing::ValuesIn(BridgeForwardingRows()), RowName());

TEST_F(PciBehindBridge, PrefetchableWindowForwardsMemoryToo) {
  // 0x0000FFF0 puts the base at 0xFFF00000, above the limit, which closes the ordinary window.
  // Otherwise the read would pass through it and say nothing about the prefetchable one at
  // 0xC1000000-0xC10FFFFF.
  EcamWrite(0, 28, 0, 0x20, 4, 0x0000FFF0);
  EcamWrite(0, 28, 0, 0x24, 4, 0xC100C100);
  EXPECT_EQ(MemRead(0xC1000005), 0x60u);
}

TEST_F(Pci, WindowCutsABarThatReachesPastIt) {
  RegisterFile Uart;
  Sim::PciBridgeSetup Setup = ToBus1(0x0002);
  Setup.MemoryBase = 0xC010;  // 0xC0100000-0xC01FFFFF
  Setup.MemoryLimit = 0xC010;
  Sim::PciBridge Bridge(Setup);
  // The BAR covers 0xC0000000-0xC03FFFFF, so the window lets through only its second megabyte.
  Sim::PciUart Function(Uart, UartWith({Sim::BarKind::Memory32, 0x400000, 0xC0000000}, 0x0002));
  Bridge.Attach(0, 0, Function);
  Host.Attach(28, 0, Bridge);

  EXPECT_EQ(MemRead(0xC00FFFFF), 0xFFu);
  Board.Write(Sim::Space::Memory, 0xC0100000, 1, 0x5A);
  EXPECT_EQ(Uart.LastOffset, 0x100000u);  // the piece starts inside the BAR
  MemRead(0xC01FFFFF);
  EXPECT_EQ(Uart.LastOffset, 0x1FFFFFu);
  // Cleared so that the next read would leave a trace if it reached the device.
  Uart.LastOffset = 0;
  EXPECT_EQ(MemRead(0xC0200000), 0xFFu);
  EXPECT_EQ(Uart.LastOffset, 0u);
}

TEST_F(Pci, SixteenBitIoHalvesIgnoreTheirUpperRegisters) {
  RegisterFile Uart;
  Uart.Bytes[5] = 0x60;
  Sim::PciBridgeSetup Setup = ToBus1(0x0001);
  Setup.IoBaseAddressing = Sim::IoAddressing::Bits16;
  Setup.IoLimitAddressing = Sim::IoAddressing::Bits16;
  Setup.IoLimitUpper16 = 0x1234;  // not kept on a 16-bit half
  Sim::PciBridge Bridge(Setup);
  Sim::PciUart Function(Uart, UartWith({Sim::BarKind::Io, 8, 0x6000}, 0x0001));
  Bridge.Attach(0, 0, Function);
  Host.Attach(28, 0, Bridge);

  // A capability nibble of 0 marks a 16-bit half, so both bytes read 0x60.
  EXPECT_EQ(EcamRead(0, 28, 0, 0x1C, 2), 0x6060u);
  EXPECT_EQ(EcamRead(0, 28, 0, 0x30, 4), 0u);
  EcamWrite(0, 28, 0, 0x30, 4, 0xFFFFFFFF);
  EXPECT_EQ(EcamRead(0, 28, 0, 0x30, 4), 0u);
  EXPECT_EQ(IoRead(0x6005), 0x60u);
  EcamWrite(0, 28, 0, 0x1C, 2, 0xFFFF);  // the capability nibbles are read-only
  EXPECT_EQ(EcamRead(0, 28, 0, 0x1C, 2), 0xF0F0u);
}

TEST_F(Pci, TwoBridgesRouteThroughBoth) {
  RegisterFile Uart;
  Uart.Bytes[5] = 0x60;
  // Upper covers buses 1 to 2 and ports 0x6000-0x7FFF. Lower starts as a copy, keeping the
  // subordinate bus 2 and I/O decoding, and narrows the window to 0x7000-0x7FFF.
  Sim::PciBridgeSetup Upper = Sim::RootPort(1, 2);
  Upper.IoLimit = 0x7F;
  Upper.Command = 0x0001;
  Sim::PciBridgeSetup Lower = Upper;
  Lower.PrimaryBus = 1;
  Lower.SecondaryBus = 2;
  Lower.IoBase = 0x70;
  Lower.IoLimit = 0x70;
  Sim::PciBridge First(Upper);
  Sim::PciBridge Second(Lower);
  Sim::PciUart Function(Uart, UartWith({Sim::BarKind::Io, 8, 0x7000}, 0x0001));
  Second.Attach(0, 0, Function);
  First.Attach(0, 0, Second);
  Host.Attach(28, 0, First);  // attached last: the host learns the whole tree at once

  EXPECT_EQ(EcamRead(1, 0, 0, 0x00, 2), 0x1B36u);
  EXPECT_EQ(EcamRead(2, 0, 0, 0x08, 4), 0x07000200u);
  EXPECT_EQ(IoRead(0x7005), 0x60u);

  // Both windows must hold the BAR.
  EcamWrite(2, 0, 0, 0x10, 4, 0x6000);
  EXPECT_EQ(IoRead(0x6005), 0xFFu);
  // Only the base byte changes; the limit stays 0x70, so the second window grows to 0x6000-0x7FFF
  // and now holds the moved BAR.
  EcamWrite(1, 0, 0, 0x1C, 1, 0x60);
  EXPECT_EQ(IoRead(0x6005), 0x60u);
  EcamWrite(0, 28, 0, 0x04, 2, 0);
  EXPECT_EQ(IoRead(0x6005), 0xFFu);
}

TEST(PciLifetime, FunctionsHostAndBridgesMayGoInAnyOrder) {
  Sim::Board Board;
  RegisterFile Uart;
  auto Host = std::make_unique<Sim::PciHost>(Board, kEcamBase);
  {
    Sim::PciUart Function(Uart, UartWith({Sim::BarKind::Io, 8, 0x6000}, 0x0001));
    Host->Attach(3, 0, Function);
    EXPECT_EQ(Board.Read(Sim::Space::Io, 0x6005, 1), 0u);
  }
  // Gone from its slot: neither its configuration nor its port answers.
  EXPECT_EQ(Board.Read(Sim::Space::Memory, Host->Ecam(0, 3, 0, 0), 4), 0xFFFFFFFFu);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0x6005, 1), 0xFFu);

  auto Bridge = std::make_unique<Sim::PciBridge>(ToBus1(0x0001));
  auto Function = std::make_unique<Sim::PciUart>(Uart, UartWith({Sim::BarKind::Io, 8, 0x6000}, 0x0001));
  Bridge->Attach(0, 0, *Function);
  Host->Attach(28, 0, *Bridge);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0x6005, 1), 0u);
  // The host goes first while bridge and function are still attached, and it has to take its port
  // decoding off the board with it.
  Host.reset();
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0x6005, 1), 0xFFu);
  Function->ConfigWrite(0x04, 2, 0x0000);  // no host to tell any more
  Bridge.reset();
  Function.reset();
}

}  // namespace
