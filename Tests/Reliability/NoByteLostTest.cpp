// No byte lost: over random lengths, FIFO depths, busy transmitters, flow-control stalls and
// FIFO checks that fail at a random chunk, the UART receives exactly the bytes handed to
// SerialPortWrite, in order, once, except where a write stops because its FIFO check failed. The
// generator is seeded, so every run makes the same cases.
#include <Library/PcdLib.h>
#include <Library/SerialPortLib.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DeviceTap.h"
#include "PcdFixture.h"
#include "PciUartPath.h"
#include "Simulator/LegacyBoards.h"
#include "Simulator/PciBoards.h"

namespace {

constexpr unsigned kIdentification = 2;
constexpr unsigned kModemStatus = 6;
constexpr unsigned kTransmitHolding = 0;

struct CASE {
  std::uint8_t FifoControl;
  std::uint32_t ExtendedDepth;
  bool FlowControl;
  bool DetectCable;
  bool PciUart;
  unsigned BusyReads;  // line status busy after each byte
  std::vector<std::size_t> Lengths;
  std::vector<std::optional<std::size_t>> FailingCheck;  // per write: the FIFO check that fails
};

std::size_t DepthOf(const CASE &Case) {
  if ((Case.FifoControl & 0x01) == 0) {
    return 1;
  }
  return (Case.FifoControl & 0x20) != 0 ? Case.ExtendedDepth : 16;
}

CASE MakeCase(std::mt19937 &Random) {
  auto Below = [&Random](std::size_t Bound) {
    return std::uniform_int_distribution<std::size_t>(0, Bound - 1)(Random);
  };
  static constexpr std::uint8_t kFifoControls[] = {0x07, 0x01, 0x21, 0x27, 0x00, 0xC7};
  CASE Case{};
  Case.FifoControl = kFifoControls[Below(sizeof(kFifoControls))];
  Case.ExtendedDepth = static_cast<std::uint32_t>(1 + Below(80));
  Case.FlowControl = Below(2) == 0;
  Case.DetectCable = Below(2) == 0;
  Case.PciUart = Below(4) == 0;
  Case.BusyReads = static_cast<unsigned>(Below(4));
  const std::size_t Writes = 1 + Below(6);
  for (std::size_t Write = 0; Write < Writes; Write++) {
    // Mostly around the chunk sizes, now and then long.
    std::size_t Length = Below(4) == 0 ? Below(1000) : Below(3 * DepthOf(Case) + 2);
    Case.Lengths.push_back(Length);
    std::size_t Chunks = (Length + DepthOf(Case) - 1) / DepthOf(Case);
    Case.FailingCheck.push_back(Chunks != 0 && !Case.PciUart && Below(5) == 0 ? std::optional(1 + Below(Chunks))
                                                                              : std::nullopt);
  }
  return Case;
}

std::string Describe(unsigned Round, const CASE &Case) {
  std::string Text = "round " + std::to_string(Round) + ": fifo " + std::to_string(Case.FifoControl) + " depth " +
                     std::to_string(DepthOf(Case)) + (Case.FlowControl ? " flow" : "") +
                     (Case.DetectCable ? " cable" : "") + (Case.PciUart ? " pci" : "") + " writes";
  for (std::size_t Write = 0; Write < Case.Lengths.size(); Write++) {
    Text += " " + std::to_string(Case.Lengths[Write]);
    if (Case.FailingCheck[Write]) {
      Text += "(check " + std::to_string(*Case.FailingCheck[Write]) + " fails)";
    }
  }
  return Text;
}

// A fixed-address UART with a tap in front: flow-control lines that drop after a random byte and
// come back after a random number of modem-status reads, and FIFO checks that fail on demand.
class TappedUart {
 public:
  TappedUart(Sim::Q35Board &Board, const CASE &Case, std::mt19937 &Random)
      : Uart_(Board.Com1),
        Tap_(
            Board.Com1,
            [this](std::uint64_t Offset, std::uint8_t Width) -> std::optional<std::uint64_t> {
              if (Offset == kIdentification && ++Checks_ == FailAt_) {
                return 0x01;  // FIFOs off, no interrupt pending
              }
              if (Offset == kModemStatus && Stalled_ && --Stall_ == 0) {
                std::uint64_t Value = Uart_.Read(Offset, Width);
                Uart_.SetLines(true, true);
                Stalled_ = false;
                return Value;
              }
              return std::nullopt;
            },
            [this, &Case, &Random](std::uint64_t Offset, std::uint8_t, std::uint64_t) {
              if (Offset == kTransmitHolding && Stalled_) {
                SentWhileHeld_++;
              }
              if (Offset == kTransmitHolding && Case.FlowControl && !Stalled_ &&
                  std::uniform_int_distribution<int>(0, 7)(Random) == 0) {
                // The peer holds off after this byte; CTS drops, and DSR too when the cable is
                // watched, which stalls the next byte either way.
                Uart_.SetLines(false, !Case.DetectCable);
                Stall_ = 1 + std::uniform_int_distribution<unsigned>(0, 30)(Random);
                Stalled_ = true;
              }
            }) {
    Board.Io.Claim(Sim::kCom1Base, 8, Tap_);
    Uart_.SetLines(true, true);
  }

  // Bytes written while the peer held the line: flow control let them through.
  std::size_t SentWhileHeld() const { return SentWhileHeld_; }

  void FailCheck(std::optional<std::size_t> Check) {
    Checks_ = 0;
    FailAt_ = Check ? *Check : 0;
  }

 private:
  Sim::Uart16550 &Uart_;
  DeviceTap Tap_;
  std::size_t Checks_ = 0;
  std::size_t FailAt_ = 0;
  bool Stalled_ = false;
  unsigned Stall_ = 0;
  std::size_t SentWhileHeld_ = 0;
};

TEST(NoByteLost, TheUartReceivesExactlyWhatEachWriteWasHanded) {
  std::mt19937 Random(0x5EED2026);
  for (unsigned Round = 0; Round < 400; Round++) {
    const CASE Case = MakeCase(Random);
    SCOPED_TRACE(Describe(Round, Case));
    PcdGuard Pcd;
    gPcd.PcdSerialFifoControl = Case.FifoControl;
    gPcd.PcdSerialExtendedTxFifoSize = Case.ExtendedDepth;
    gPcd.PcdSerialUseHardwareFlowControl = Case.FlowControl;
    gPcd.PcdSerialDetectCable = Case.DetectCable;

    // A port already programmed with its FIFOs on, fixed or behind the root port; the line
    // status goes busy for a few reads after each byte, as a transmitter shifting it out does.
    std::unique_ptr<Sim::Q35Board> Q35;
    std::unique_ptr<Sim::PciUartBoard> Pci;
    std::unique_ptr<TappedUart> Tapped;
    Sim::Uart16550 *Uart = nullptr;
    if (Case.PciUart) {
      Sim::PciUartBoardSetup Setup = Sim::UartBehindOneBridge();
      Pci = std::make_unique<Sim::PciUartBoard>(Setup);
      UsePciUartPathOf(Setup);
      Uart = &Pci->Uart;
      Uart->SetLines(true, true);
    } else {
      Q35 = std::make_unique<Sim::Q35Board>();
      Uart = &Q35->Com1;
      Tapped = std::make_unique<TappedUart>(*Q35, Case, Random);
    }
    ASSERT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
    Uart->BusyAfterEachByte(0x60, Case.BusyReads);
    // A configuration without the FIFO enable leaves a port it programs with its FIFOs off, and
    // every write then stops at its first check.
    const bool FifosOn = Uart->FifosEnabled();

    std::string Expected;
    for (std::size_t Write = 0; Write < Case.Lengths.size(); Write++) {
      std::string Bytes(Case.Lengths[Write], '\0');
      for (char &Byte : Bytes) {
        Byte = static_cast<char>(Random());
      }
      if (Tapped) {
        Tapped->FailCheck(Case.FailingCheck[Write]);
      }
      std::uint8_t Spare = 0;
      UINTN Result = SerialPortWrite(Bytes.empty() ? &Spare : reinterpret_cast<UINT8 *>(Bytes.data()), Bytes.size());
      // A failed FIFO check ends the write with 0; the chunks before it stay sent.
      if (!FifosOn) {
        EXPECT_EQ(Result, 0u) << "write " << Write;
      } else if (Case.FailingCheck[Write]) {
        EXPECT_EQ(Result, 0u) << "write " << Write;
        Expected += Bytes.substr(0, (*Case.FailingCheck[Write] - 1) * DepthOf(Case));
      } else {
        EXPECT_EQ(Result, Bytes.size()) << "write " << Write;
        Expected += Bytes;
      }
    }
    ASSERT_EQ(Uart->SentText(), Expected);
    if (Tapped) {
      ASSERT_EQ(Tapped->SentWhileHeld(), 0u);
    }
  }
}

}  // namespace
