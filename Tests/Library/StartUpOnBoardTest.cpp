// Whole start-ups of the driver with the real serial path on the simulated boards: what the UART
// receives is what a serial console would show.
#include <Library/PcdLib.h>
#include <Library/SerialPortLib.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "DriverBoot.h"
#include "PcdFixture.h"
#include "PciUartPath.h"
#include "Simulator/LegacyBoards.h"
#include "SourceLines.h"

namespace {

const std::string kDriver = "Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.cpp";

bool IsUartRegister(const Sim::Access &Entry, std::uint64_t Base) {
  return Entry.space == Sim::Space::Io && Entry.address >= Base && Entry.address < Base + 8;
}

class StartUpOnQ35 : public ::testing::Test {
 protected:
  FreshBoot Boot;
  PcdGuard Pcd;
  Sim::Q35Board Board;
  Sim::Firmware Host;
};

TEST_F(StartUpOnQ35, ShippedLoadRoutesTheBoardAndLeavesTheProgrammedPortAlone) {
  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);
  EXPECT_EQ(InstalledCopies(Host), 1u);
  EXPECT_EQ(Board.Lpc.Peek(Sim::LpcBridge::kDecodeRegister, 4), 0x040B1010u);

  std::vector<Sim::Access> Uart;
  std::copy_if(Board.Trace().begin(), Board.Trace().end(), std::back_inserter(Uart),
               [](const Sim::Access &Entry) { return IsUartRegister(Entry, Sim::kCom1Base); });
  // Line control, then the latch read with DLAB toggled: 115200 8N1 as OVMF left it counts as
  // initialised, so nothing is written but the DLAB round trip.
  EXPECT_EQ(Uart, (std::vector<Sim::Access>{Sim::IoRead(0x3FB, 1, 0x03), Sim::IoRead(0x3FB, 1, 0x03),
                                            Sim::IoWrite(0x3FB, 1, 0x83), Sim::IoRead(0x3F9, 1, 0x00),
                                            Sim::IoRead(0x3F8, 1, 0x01), Sim::IoRead(0x3FB, 1, 0x83),
                                            Sim::IoWrite(0x3FB, 1, 0x03)}));
  EXPECT_EQ(Board.Count(Sim::Op::Breakpoint), 0u);
  EXPECT_EQ(Board.Com1.SentText(), "") << "a clean load says nothing";
}

TEST_F(StartUpOnQ35, SecondLoadReportsTheDuplicateProtocolOnTheUart) {
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  Board.ClearTrace();
  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS) << "reported, not refused";
  EXPECT_EQ(InstalledCopies(Host), 2u);

  const std::string Line = AssertLine(kDriver, LineOf(kDriver, "ASSERT_PROTOCOL_ALREADY_INSTALLED("),
                                      "&gZelmoPerformanceMeasurementProtocolGuid already installed in database");
  ASSERT_EQ(Line.substr(Line.size() - 2), "\r\n");
  EXPECT_EQ(Board.Com1.SentText(), Line);
  for (const Sim::Uart16550::SentByte &Byte : Board.Com1.Sent()) {
    ASSERT_EQ(Byte.divisor, 1) << "115200";
    ASSERT_EQ(Byte.lineControl, 0x03) << "8N1";
  }
  EXPECT_EQ(Board.Trace().back(), Sim::Breakpoint()) << "the line is out before the breakpoint";
  EXPECT_EQ(Board.Count(Sim::Op::Breakpoint), 1u);
}

// A PCI path to a UART behind the root port at 0:28.0, which no enumeration has given a bus
// number yet: the walk fails at the bridge every time.
class StartUpWithAnUnreachablePciUart : public StartUpOnQ35 {
 protected:
  StartUpWithAnUnreachablePciUart() {
    Board.Pci.Attach(28, 0, RootPort);
    RootPort.Attach(0, 0, Function);
    UsePciUartPath(Sim::kQ35EcamBase, {{28, 0, 0}, {0, 0, 0}});
  }

  std::size_t Walks(std::size_t End) const {
    const std::uint64_t SecondaryBus = Board.Pci.Ecam(0, 28, 0, 0x19);
    return static_cast<std::size_t>(
        std::count_if(Board.Trace().begin(), Board.Trace().begin() + End, [&](const Sim::Access &Entry) {
          return Entry.space == Sim::Space::Memory && Entry.op == Sim::Op::Read && Entry.address == SecondaryBus;
        }));
  }

  Sim::PciBridge RootPort{Sim::PciBridgeSetup{}};
  Sim::Uart16550 PciSide;
  Sim::PciUart Function{PciSide, [] {
                          Sim::PciUartSetup Setup;
                          Setup.Bars[0] = {Sim::BarKind::Io, 8, 0x6000};
                          return Setup;
                        }()};
};

TEST_F(StartUpWithAnUnreachablePciUart, FailedInitialisationIsFormattedButNothingIsSent) {
  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);

  // The constructor's assertion reached SerialPortWrite, which walked again and gave up.
  const auto Stop = std::find(Board.Trace().begin(), Board.Trace().end(), Sim::Breakpoint());
  ASSERT_NE(Stop, Board.Trace().end());
  EXPECT_EQ(Walks(static_cast<std::size_t>(Stop - Board.Trace().begin())), 2u) << "initialisation, then the write";
  EXPECT_EQ(Board.Count(Sim::Op::Breakpoint), 1u);
  for (const Sim::Access &Entry : Board.Trace()) {
    ASSERT_FALSE(IsUartRegister(Entry, Sim::kCom1Base) || IsUartRegister(Entry, 0x6000)) << Entry;
  }
  EXPECT_TRUE(Board.Com1.Sent().empty());
  EXPECT_TRUE(PciSide.Sent().empty());

  // The rest of the start-up ran.
  EXPECT_EQ(gBS, Host.BootServices());
  EXPECT_EQ(gRT, Host.RuntimeServices());
  EXPECT_EQ(InstalledCopies(Host), 1u);
}

TEST_F(StartUpWithAnUnreachablePciUart, EveryLaterWriteReturnsZero) {
  EXPECT_EQ(SerialPortInitialize(), RETURN_DEVICE_ERROR);
  std::string Text = "later";
  EXPECT_EQ(SerialPortWrite(reinterpret_cast<UINT8 *>(Text.data()), Text.size()), 0u);
  EXPECT_EQ(SerialPortWrite(reinterpret_cast<UINT8 *>(Text.data()), 0), 0u);
  EXPECT_EQ(Walks(Board.Trace().size()), 3u) << "the lookup is repeated at every call";
  EXPECT_TRUE(PciSide.Sent().empty());
  EXPECT_TRUE(Board.Com1.Sent().empty());

  // Once the bridge routes the bus, the same path works; the port itself was never the problem.
  RootPort.Preset(0x19, 1, 1);
  RootPort.Preset(0x1A, 1, 1);
  RootPort.Preset(0x1C, 1, 0x61);
  RootPort.Preset(0x1D, 1, 0x61);
  RootPort.Preset(0x04, 2, 0x0001);
  Function.Preset(0x04, 2, 0x0001);
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  EXPECT_EQ(SerialPortWrite(reinterpret_cast<UINT8 *>(Text.data()), Text.size()), Text.size());
  EXPECT_EQ(PciSide.SentText(), Text);
}

}  // namespace

namespace {

// On the super-I/O board the port at 0x3F8 exists only once the hook has placed it.
TEST(StartUpOnSuperIoBoard, HookPlacesThePortInitialisationProgramsItAndTheLineArrives) {
  ForgetPreviousBoot();
  PcdGuard Pcd;
  Sim::SuperIoBoard Board;
  Sim::Firmware Host;
  Board.Rtc.SetByte(Sim::kCmosBaudRegister, 0x04);
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  EXPECT_EQ(Board.Com1.Divisor(), 6) << "19200 as the CMOS selects";
  EXPECT_EQ(Board.Com1.LineControlValue(), 0x03);
  EXPECT_TRUE(Board.Com1.FifosEnabled());
  EXPECT_EQ(Board.Com1.SentText(), "");

  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  EXPECT_EQ(Board.Com1.SentText(),
            AssertLine(kDriver, LineOf(kDriver, "ASSERT_PROTOCOL_ALREADY_INSTALLED("),
                       "&gZelmoPerformanceMeasurementProtocolGuid already installed in database"));
  EXPECT_EQ(Board.Com1.Sent().front().divisor, 6);
  EXPECT_TRUE(Board.Com2.Sent().empty());
  ForgetPreviousBoot();
}

}  // namespace
