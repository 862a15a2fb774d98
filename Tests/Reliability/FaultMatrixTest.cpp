// The fault matrix: one table of what can go wrong around the driver, each fault with the outcome
// it must have. Every row loads the driver on a simulated board and firmware, marks one measured
// region through the driver's protocol, and writes one 40-byte line through SerialPortWrite.
#include <Library/PcdLib.h>
#include <Library/SerialPortLib.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceTap.h"
#include "DriverBoot.h"
#include "PcdFixture.h"
#include "PciUartPath.h"
#include "SecondaryBusLoss.h"
#include "Simulator/LegacyBoards.h"
#include "Simulator/PciBoards.h"
#include "Simulator/PerformanceRecorder.h"
#include "SourceLines.h"

namespace {

const std::string kDriver = "Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.cpp";
const std::string kLine = "Fault matrix: one line of forty bytes.\r\n";
constexpr unsigned kModemStatus = 6;

// A board, a firmware, and what a fault needs besides.
struct RIG {
  FreshBoot Boot;
  PcdGuard Pcd;
  Sim::Firmware Host;
  std::unique_ptr<Sim::Q35Board> Q35;
  std::unique_ptr<Sim::PciUartBoard> Pci;
  Sim::Uart16550 *Uart = nullptr;  // where the debug line should land
  std::optional<Sim::PerformanceRecorder> Recorder;
  std::vector<std::unique_ptr<Sim::Device>> Devices;
  std::function<void()> BeforeWrite;

  Sim::Board &Board() { return Q35 ? static_cast<Sim::Board &>(*Q35) : *Pci; }

  Sim::Q35Board &UseQ35() {
    Q35 = std::make_unique<Sim::Q35Board>();
    Uart = &Q35->Com1;
    return *Q35;
  }
  Sim::PciUartBoard &UsePci(const Sim::PciUartBoardSetup &Setup) {
    Pci = std::make_unique<Sim::PciUartBoard>(Setup);
    Uart = &Pci->Uart;
    UsePciUartPathOf(Setup);
    return *Pci;
  }
  template <typename DEVICE, typename... ARGS>
  DEVICE &Add(ARGS &&...Arguments) {
    Devices.push_back(std::make_unique<DEVICE>(std::forward<ARGS>(Arguments)...));
    return static_cast<DEVICE &>(*Devices.back());
  }

  // Sets the root port at 0:28.0 to route no bus once its secondary-bus register has been read
  // Reads more times, counted from the write.
  void UnrouteRootPortAfter(unsigned Reads) {
    Loss.emplace(*Pci, 28, 0);
    BeforeWrite = [this, Reads] { Loss->After(Reads); };
  }
  std::optional<SecondaryBusLoss> Loss;

  // Holds the flow-control lines as given until modem status has been read Reads times, then
  // raises CTS and DSR. Keeps the count of bytes that got out before that.
  void HoldFlowLines(bool ClearToSend, bool DataSetReady, unsigned Reads) {
    gPcd.PcdSerialUseHardwareFlowControl = TRUE;
    Q35->Com1.SetLines(ClearToSend, DataSetReady);
    SentBeforeRelease = std::make_shared<std::size_t>(~std::size_t{0});
    auto Count = std::make_shared<unsigned>(0);
    Sim::Uart16550 &Com1 = Q35->Com1;
    auto &Tap =
        Add<DeviceTap>(Com1, [&Com1, Count, Reads, Sent = SentBeforeRelease](std::uint64_t Offset, std::uint8_t Width) {
          if (Offset != kModemStatus) {
            return std::optional<std::uint64_t>();
          }
          std::uint64_t Value = Com1.Read(Offset, Width);
          if (++*Count == Reads) {
            *Sent = Com1.Sent().size();
            Com1.SetLines(true, true);
          }
          return std::optional<std::uint64_t>(Value);
        });
    Board().Io.Claim(Sim::kCom1Base, 8, Tap);
  }
  std::shared_ptr<std::size_t> SentBeforeRelease;
};

struct OUTCOME {
  EFI_STATUS Load;
  std::size_t Copies;    // protocol instances in the database
  std::size_t Marks;     // marks the performance protocol received
  UINTN Written;         // SerialPortWrite's result for the line
  std::string Received;  // everything the UART got, start-up included
  std::size_t Breakpoints;

  friend bool operator==(const OUTCOME &, const OUTCOME &) = default;
  friend std::ostream &operator<<(std::ostream &Stream, const OUTCOME &Outcome) {
    return Stream << "{load 0x" << std::hex << Outcome.Load << std::dec << ", copies " << Outcome.Copies << ", marks "
                  << Outcome.Marks << ", written " << Outcome.Written << ", received \"" << Outcome.Received
                  << "\", breakpoints " << Outcome.Breakpoints << "}";
  }
};

OUTCOME LoadMarkAndWrite(RIG &Rig) {
  OUTCOME Seen{};
  Seen.Load = LoadDriver(Rig.Host);
  std::vector<EFI_HANDLE> Handles = Rig.Host.HandlesWith(gZelmoPerformanceMeasurementProtocolGuid);
  Seen.Copies = Handles.size();
  // The driver's own copy is the one installed last.
  if (!Handles.empty() && !EFI_ERROR(Seen.Load)) {
    auto *Protocol = static_cast<PERFORMANCE_MEASUREMENT_PROTOCOL *>(
        Rig.Host.InterfaceOn(Handles.back(), gZelmoPerformanceMeasurementProtocolGuid));
    Protocol->StartMeasurement(Protocol, nullptr, "Fault", "Matrix", 1);
    Protocol->EndMeasurement(Protocol, nullptr, "Fault", "Matrix", 2);
  }
  if (Rig.BeforeWrite) {
    Rig.BeforeWrite();
  }
  std::string Line = kLine;
  Seen.Written = SerialPortWrite(reinterpret_cast<UINT8 *>(Line.data()), Line.size());
  Seen.Marks = Rig.Recorder ? Rig.Recorder->Marks().size() : 0;
  Seen.Received = Rig.Uart != nullptr ? Rig.Uart->SentText() : "";
  Seen.Breakpoints = Rig.Board().Count(Sim::Op::Breakpoint);
  return Seen;
}

std::string DuplicateLine() {
  return AssertLine(kDriver, LineOf(kDriver, "ASSERT_PROTOCOL_ALREADY_INSTALLED("),
                    "&gZelmoPerformanceMeasurementProtocolGuid already installed in database");
}

struct FAULT {
  const char *Name;
  std::function<void(RIG &)> Inject;
  std::function<OUTCOME()> Expected;
  std::function<void(RIG &)> AlsoHolds = {};
};

std::ostream &operator<<(std::ostream &Stream, const FAULT &Fault) { return Stream << Fault.Name; }

PERFORMANCE_MEASUREMENT_PROTOCOL mForeignCopy{};

const FAULT kFaults[] = {
    {"NothingAnswersAtTheFixedUartAddress",
     [](RIG &Rig) {
       Sim::Q35Board &Board = Rig.UseQ35();
       Board.Io.Release(Board.Com1);
       Rig.Uart = nullptr;
     },
     // All ones reads as a ready UART with its FIFOs on: the library cannot tell, so the line is
     // counted as sent and goes nowhere. Nothing waits for ever.
     [] { return OUTCOME{EFI_SUCCESS, 1, 0, kLine.size(), "", 0}; }},

    {"PciBridgeUnroutedBetweenTheTwoLookupsOfAWrite",
     [](RIG &Rig) {
       Rig.UsePci(Sim::UartBehindOneBridge());
       Rig.UnrouteRootPortAfter(2);
     },
     // The fresh lookup before the first chunk finds no UART: nothing of the line is sent.
     [] { return OUTCOME{EFI_SUCCESS, 1, 0, 0, "", 0}; },
     [](RIG &Rig) {
       EXPECT_EQ(Rig.Pci->Uart.Sent().size(), 0u);
       EXPECT_EQ(Rig.Pci->Bridges.front()->SecondaryBus(), 0) << "the fault was injected";
     }},

    {"PciBridgeUnroutedAfterTheFirstChunk",
     [](RIG &Rig) {
       Rig.UsePci(Sim::UartBehindOneBridge());
       Rig.UnrouteRootPortAfter(4);
     },
     // The first chunk was out before the walk failed; the result is 0, never a partial count.
     [] { return OUTCOME{EFI_SUCCESS, 1, 0, 0, kLine.substr(0, 16), 0}; }},

    {"FifosFoundOff",
     [](RIG &Rig) {
       Sim::Q35Board &Board = Rig.UseQ35();
       Board.Com1 = Sim::Uart16550::Programmed(1, 0x03, 0x00);  // initialised, so left as it is
     },
     [] { return OUTCOME{EFI_SUCCESS, 1, 0, 0, "", 0}; }, [](RIG &Rig) { EXPECT_FALSE(Rig.Q35->Com1.FifosEnabled()); }},

    {"CtsHeldLowWithFlowControlOn",
     [](RIG &Rig) {
       Rig.UseQ35();
       Rig.HoldFlowLines(false, true, 25);
     },
     // The write waits while a cable is present and CTS is off, then sends everything.
     [] { return OUTCOME{EFI_SUCCESS, 1, 0, kLine.size(), kLine, 0}; },
     [](RIG &Rig) { EXPECT_EQ(*Rig.SentBeforeRelease, 0u) << "nothing went out before CTS"; }},

    {"NoCableWithCableDetectionOn",
     [](RIG &Rig) {
       Rig.UseQ35();
       gPcd.PcdSerialDetectCable = TRUE;
       Rig.HoldFlowLines(false, false, 25);
     },
     [] { return OUTCOME{EFI_SUCCESS, 1, 0, kLine.size(), kLine, 0}; },
     [](RIG &Rig) { EXPECT_EQ(*Rig.SentBeforeRelease, 0u) << "nothing went out before CTS and DSR"; }},

    {"PerformanceProtocolReturnsErrors",
     [](RIG &Rig) {
       Rig.UseQ35();
       Rig.Recorder.emplace(Rig.Host, Sim::PerformanceRecorder::Flavor::Extended);
       Rig.Recorder->Answer(EFI_DEVICE_ERROR);
     },
     // Both marks reach it; its status reaches nobody, and nothing is reported.
     [] { return OUTCOME{EFI_SUCCESS, 1, 2, kLine.size(), kLine, 0}; }},

    {"InstallationFails",
     [](RIG &Rig) {
       Rig.UseQ35();
       Rig.Host.FailNext(Sim::Service::InstallMultipleProtocolInterfaces, EFI_OUT_OF_RESOURCES);
     },
     // The firmware's status comes back unchanged; the serial port still works.
     [] { return OUTCOME{EFI_OUT_OF_RESOURCES, 0, 0, kLine.size(), kLine, 0}; }},

    {"SecondCopyOfTheProtocol",
     [](RIG &Rig) {
       Rig.UseQ35();
       EFI_HANDLE Handle = nullptr;
       Rig.Host.Install(&Handle, gZelmoPerformanceMeasurementProtocolGuid, &mForeignCopy);
       Rig.Recorder.emplace(Rig.Host, Sim::PerformanceRecorder::Flavor::Basic);
     },
     // One assertion line, the breakpoint, and then the driver's own copy all the same.
     [] { return OUTCOME{EFI_SUCCESS, 2, 2, kLine.size(), DuplicateLine() + kLine, 1}; }},

    {"UnsetPciBarAndAConfiguredBaseWithNoAddressBits",
     [](RIG &Rig) {
       Sim::PciUartBoardSetup Setup = Sim::UartOnRootBus();
       Setup.Uart.Bars[0].Address = 0;
       Setup.Uart.Command = 0;
       Setup.Uart.PowerManagementRegister = 0x40;
       Setup.Uart.PowerState = 3;
       Rig.UsePci(Setup);
       gPcd.PcdSerialRegisterBase = 0x4;  // masked with 0xFFFFFFF8, nothing is left
     },
     // No base, so no UART: initialisation fails, its assertion line cannot be sent.
     [] { return OUTCOME{EFI_SUCCESS, 1, 0, 0, "", 1}; },
     [](RIG &Rig) {
       for (const Sim::Access &Entry : Rig.Board().Trace()) {
         ASSERT_FALSE(Entry.space == Sim::Space::Io && Entry.op == Sim::Op::Write && Entry.address < 0x100 &&
                      Entry.address != 0x70)
             << "nothing is written through a base of 0: " << Entry;
       }
       EXPECT_FALSE(Rig.Pci->UartFunction.CommandHas(Sim::PciCommand::IoSpace)) << "nothing enabled";
       EXPECT_FALSE(Rig.Pci->UartFunction.InD0()) << "nothing powered";
     }},

    {"PciPathLoopsBackToItsOwnBus",
     [](RIG &Rig) {
       // The second bridge names its own bus as its secondary one, so the UART entry after it
       // lands on that bridge again. Past its two I/O BARs, its memory window register would
       // pass for the UART's memory BAR.
       Sim::PciUartBoardSetup Setup = Sim::UartBehindTwoBridges();
       Setup.Bridges[1].Setup.SecondaryBus = 1;
       Setup.UartDevice = Setup.Bridges[1].Device;
       Setup.UartFunction = Setup.Bridges[1].Function;
       Rig.UsePci(Setup);
       Rig.Pci->Bridges[1]->Preset(0x10, 4, 0x00006001);
       Rig.Pci->Bridges[1]->Preset(0x14, 4, 0x00006101);
       gPcd.PcdSerialUseMmio = TRUE;
     },
     [] { return OUTCOME{EFI_SUCCESS, 1, 0, 0, "", 1}; },
     [](RIG &Rig) {
       const std::uint64_t Window = Rig.Pci->Pci.EcamBase();
       for (const Sim::Access &Entry : Rig.Board().Trace()) {
         ASSERT_FALSE(Entry.space == Sim::Space::Memory && Entry.op == Sim::Op::Write &&
                      (Entry.address < Window || Entry.address - Window >= (256u << 20)))
             << "no UART register is written at an address a bridge's window gave: " << Entry;
       }
     }},
};

class FaultMatrix : public ::testing::TestWithParam<FAULT> {};

TEST_P(FaultMatrix, HasItsOutcome) {
  RIG Rig;
  GetParam().Inject(Rig);
  EXPECT_EQ(LoadMarkAndWrite(Rig), GetParam().Expected());
  if (GetParam().AlsoHolds) {
    GetParam().AlsoHolds(Rig);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FAULT> &Info) { return std::string(Info.param.Name); });

}  // namespace
