// The 16550 library on a simulated board: initialisation, writes and flow control, each against
// the ordered access trace.
#include <Library/SerialPortLib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "Library/UartSerialPortLib/UartSerialPortLibInternal.h"
#include "DeviceTap.h"
#include "PcdFixture.h"
#include "PciUartPath.h"
#include "RowName.h"
#include "SecondaryBusLoss.h"
#include "Simulator/LegacyBoards.h"
#include "Simulator/PciBoards.h"

namespace {

using Sim::IoRead;
using Sim::IoWrite;
using Sim::Uart16550;
using TRACE = std::vector<Sim::Access>;

constexpr std::uint64_t kBase = Sim::kCom1Base;
// Each address stands for more than one register: with DLAB set, kThr and kDlm reach the low and
// high divisor latch, and a write to kIir lands in the FIFO control register. That is why the
// expected traces below put divisor bytes at kThr and FIFO values at kIir.
constexpr std::uint64_t kThr = kBase, kDlm = kBase + 1, kIir = kBase + 2, kLcr = kBase + 3, kMcr = kBase + 4,
                        kLsr = kBase + 5, kMsr = kBase + 6;

// A board with a 16550 at 0x3F8 and the CMOS, and no super I/O.
class SerialPort : public ::testing::Test {
 protected:
  SerialPort() { Attach(); }
  void Attach() {
    Board.Io.Claim(kBase, 8, Uart);
    Board.Io.Claim(Sim::Cmos::kIndexPort, 2, Rtc);
  }

  // The trace without the board hook's accesses, which BoardSerialHookTest covers.
  TRACE UartTrace() const {
    // Only the four ports 0xCF8, 0xCFC, 0x370 and 0x371 are dropped. The CMOS accesses at 0x70 and
    // 0x71 stay in, because they take part in choosing the divisor and Probe expects them in their
    // place.
    TRACE Trace;
    std::copy_if(Board.Trace().begin(), Board.Trace().end(), std::back_inserter(Trace), [](const Sim::Access &Entry) {
      return !(Entry.space == Sim::Space::Io &&
               (Entry.address == 0xCF8 || Entry.address == 0xCFC || Entry.address == 0x370 || Entry.address == 0x371));
    });
    return Trace;
  }

  // SerialPortWrite takes a pointer to non-const bytes, so the text is copied into a local string
  // that lives until the call returns.
  UINTN Write(const std::string &Text) {
    std::string Copy = Text;
    return SerialPortWrite(reinterpret_cast<UINT8 *>(Copy.data()), Copy.size());
  }

  PcdGuard Pcd;
  Sim::Board Board;
  // Tests change the UART's state by assigning a new Uart16550 to this member. The object claimed
  // in Attach stays the same one, so the board needs no new claim afterwards.
  Uart16550 Uart;
  Sim::Cmos Rtc;
};

// Steps 4 to 6 of every initialisation: the line-control check, the latch read, the CMOS read.
TRACE Probe(std::uint8_t LineControl, std::uint16_t Latched, std::uint8_t CmosValue) {
  // Opening the latch sets DLAB on top of what was found, and closing it writes the value back
  // with bit 7 clear. A found 0x03 gives 0x83 and then 0x03; a found 0x83 gives 0x83 and then also
  // 0x03, so DLAB ends clear even if it was set before.
  const std::uint8_t Open = LineControl | 0x80;
  return {IoRead(kLcr, 1, LineControl),  IoRead(kLcr, 1, LineControl),    IoWrite(kLcr, 1, Open),
          IoRead(kDlm, 1, Latched >> 8), IoRead(kThr, 1, Latched & 0xFF), IoRead(kLcr, 1, Open),
          IoWrite(kLcr, 1, Open & 0x7F), IoWrite(0x70, 1, 0x6F),          IoRead(0x71, 1, CmosValue)};
}

// The programming sequence, which follows Probe when the port is not yet as wanted. The divisor
// goes high byte first while DLAB is set (12 is written as 0x00, then 0x0C), and the line-control
// write then clears DLAB. FIFO control is written as 0 before its final value. The default of 0x01
// is the shipped 0x07 without its reset bits.
TRACE Program(std::uint16_t Divisor, std::uint8_t Fifo = 0x01, std::uint8_t LineControl = 0x03) {
  return {IoRead(kLsr, 1, 0x60),          IoWrite(kLcr, 1, 0x80),
          IoWrite(kDlm, 1, Divisor >> 8), IoWrite(kThr, 1, Divisor & 0xFF),
          IoWrite(kLcr, 1, LineControl),  IoWrite(kIir, 1, 0x00),
          IoWrite(kIir, 1, Fifo),         IoWrite(kMcr, 1, 0x00)};
}

// First is taken by value, so the caller's trace is left as it was and the result has to be used
// or assigned.
TRACE Join(TRACE First, const TRACE &Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

struct CMOS_SELECTION_ROW {
  const char *Name;
  std::uint8_t Cmos;
  std::uint16_t Divisor;
};

// The divisor comes from bits 1 and 2 alone. 0xF9 has both clear and so selects 1 like 0x00, while
// 0xFF has both set and selects 12 like 0x06.
std::vector<CMOS_SELECTION_ROW> CmosSelectionRows() {
  return {{"Cmos00Selects115200", 0x00, 1},      {"Cmos02Selects57600", 0x02, 2},
          {"Cmos04Selects19200", 0x04, 6},       {"Cmos06Selects9600", 0x06, 12},
          {"CmosF9OnlyBits1And2Count", 0xF9, 1}, {"CmosFFOnlyBits1And2Count", 0xFF, 12}};
}

class CmosSelection : public SerialPort, public ::testing::WithParamInterface<CMOS_SELECTION_ROW> {};

// A UART in its power-on state has line control 0 and latch 0, which match neither 8N1 nor a
// selectable divisor. Every row therefore goes through Probe and then the full Program sequence.
TEST_P(CmosSelection, DecidesTheProgrammedDivisor) {
  const CMOS_SELECTION_ROW &Case = GetParam();
  Board.ClearTrace();
  Uart = Uart16550();  // power-on state
  Rtc.SetByte(0x6F, Case.Cmos);
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  EXPECT_EQ(UartTrace(), Join(Probe(0x00, 0, Case.Cmos), Program(Case.Divisor)));
  EXPECT_EQ(Uart.Divisor(), Case.Divisor);
  EXPECT_EQ(Uart.LineControlValue(), 0x03);
  EXPECT_TRUE(Uart.FifosEnabled());
  EXPECT_EQ(Uart.FifoResets(), 0u) << "the configured 0x07 carries reset bits that must not be written";
  EXPECT_EQ(Rtc.Index(), 0x6F) << "left holding the baud register";
}

INSTANTIATE_TEST_SUITE_P(Rows, CmosSelection, ::testing::ValuesIn(CmosSelectionRows()), RowName());

// The two fronts work together: the whole trace opens with the hook's write to 0xCF8, and the
// trace without the hook's ports opens with the first line-control read. The ASSERT guards
// front(), which is undefined on an empty vector.
TEST_F(SerialPort, BoardHookRunsFirst) {
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  ASSERT_FALSE(Board.Trace().empty());
  EXPECT_EQ(Board.Trace().front(), IoWrite(0xCF8, 4, 0x8000F880));
  EXPECT_EQ(UartTrace().front(), IoRead(kLcr, 1, 0x00)) << "the UART is touched only after the hook";
}

// The state in which initialisation finds the port, and whether it should leave it alone.
// Untouched means that only the Probe accesses take place and no Program follows.
struct ALREADY_INITIALISED_ROW {
  const char *Name;
  std::uint8_t LineControl;
  std::uint16_t Latched;
  std::uint8_t Cmos;
  bool Untouched;
};

// A port counts as initialised when its format bits and its whole 16-bit latch both match. 0x83
// and 0x43 differ from 0x03 only in DLAB and break, so they pass, while 0x1B differs in parity and
// fails. A latch of 0x0101 has the right low byte for divisor 1, so comparing the low byte alone
// would accept it wrongly.
std::vector<ALREADY_INITIALISED_ROW> AlreadyInitialisedRows() {
  return {
      {"as OVMF leaves it", 0x03, 1, 0x00, true},
      {"DLAB left set: only cleared", 0x83, 1, 0x00, true},
      {"break bit is outside the format bits", 0x43, 1, 0x00, true},
      {"already at the CMOS-selected 19200", 0x03, 6, 0x04, true},
      {"latch at 115200, CMOS asks for 19200", 0x03, 1, 0x04, false},
      {"latch at 9600, CMOS asks for 115200", 0x03, 12, 0x00, false},
      {"the high byte counts too", 0x03, 0x0101, 0x00, false},
      {"other format (even parity)", 0x1B, 1, 0x00, false},
      {"power-on", 0x00, 0, 0x00, false},
  };
}

class AlreadyInitialised : public SerialPort, public ::testing::WithParamInterface<ALREADY_INITIALISED_ROW> {};

TEST_P(AlreadyInitialised, ComparesTheLatchWithTheCmosDivisor) {
  const ALREADY_INITIALISED_ROW &Case = GetParam();
  Board.ClearTrace();
  Uart = Uart16550::Programmed(Case.Latched, 0x03, 0x07);
  // A non-zero modem control serves as a marker: programming writes 0 there, so finding 0x0B
  // afterwards shows that the port was left alone.
  Uart.Write(Uart16550::ModemControl, 1, 0x0B);
  Uart.Write(Uart16550::InterruptEnable, 1, 0x02);
  // Line control has to be set last. With DLAB set, as in the 0x83 row, offset 1 is the high
  // divisor latch, so the interrupt-enable write above would change the divisor instead.
  Uart.Write(Uart16550::LineControl, 1, Case.LineControl);
  Rtc.SetByte(0x6F, Case.Cmos);
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  // The rows use only the CMOS values 0x00 and 0x04, so two divisors are enough here. A row with
  // another CMOS value needs this line extended.
  const std::uint16_t Selected = Case.Cmos == 0x04 ? 6 : 1;
  TRACE Expected = Probe(Case.LineControl, Case.Latched, Case.Cmos);
  if (!Case.Untouched) {
    Expected = Join(Expected, Program(Selected));
  }
  EXPECT_EQ(UartTrace(), Expected);
  EXPECT_EQ(Uart.LineControlValue() & 0x80, 0) << "DLAB clear either way";
  // This holds for untouched rows too, because they are the ones whose latch already equals the
  // selected divisor.
  EXPECT_EQ(Uart.Divisor(), Selected);
  EXPECT_EQ(Uart.ModemControlValue(), Case.Untouched ? 0x0B : 0x00);
  EXPECT_EQ(Uart.InterruptEnableValue(), 0x02) << "never written";
}

INSTANTIATE_TEST_SUITE_P(Rows, AlreadyInitialised, ::testing::ValuesIn(AlreadyInitialisedRows()), RowName());

// With the holding register reported busy, line status reads 0x40: the transmitter-empty bit
// alone. Two such reads must not end the wait. The 0x60 read that does end it is the first entry
// of Program, so only the busy reads are added here.
TEST_F(SerialPort, ProgrammingWaitsForBothTransmitterBits) {
  Uart.HoldBusy(Uart16550::kHoldingEmpty, 2);
  Uart.Write(Uart16550::LineStatus, 1, 0);  // read-only: no effect
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  TRACE Expected = Probe(0x00, 0, 0x00);
  Expected.push_back(IoRead(kLsr, 1, 0x40));
  Expected.push_back(IoRead(kLsr, 1, 0x40));
  EXPECT_EQ(UartTrace(), Join(Expected, Program(1)));
}

struct FIFO_CONTROL_ROW {
  const char *Name;
  std::uint8_t Configured;
  std::uint8_t Written;
};

// Only bits 0 and 5 of the configured byte reach the register. 0xE7 becomes 0x21, losing the
// trigger level in bits 6 and 7 along with the reset bits 1 and 2.
std::vector<FIFO_CONTROL_ROW> FifoControlRows() {
  return {{"shipped 0x07 without its reset bits", 0x07, 0x01},
          {"off", 0x00, 0x00},
          {"64-byte FIFO", 0x21, 0x21},
          {"64-byte bit without enable", 0x20, 0x20},
          {"trigger level and reset bits dropped", 0xE7, 0x21},
          {"reset bits alone", 0x06, 0x00}};
}

class FifoControl : public SerialPort, public ::testing::WithParamInterface<FIFO_CONTROL_ROW> {};

TEST_P(FifoControl, IsWrittenWithoutTheResetBits) {
  const FIFO_CONTROL_ROW &Case = GetParam();
  Board.ClearTrace();
  Uart = Uart16550();
  gPcd.PcdSerialFifoControl = Case.Configured;
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  EXPECT_EQ(UartTrace(), Join(Probe(0x00, 0, 0x00), Program(1, Case.Written)));
  EXPECT_EQ(Uart.FifoResets(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, FifoControl, ::testing::ValuesIn(FifoControlRows()), RowName());

struct CONFIGURED_LINE_CONTROL_ROW {
  const char *Name;
  std::uint8_t Configured;
  std::uint8_t Found;  // line control before initialisation, with the latch at the CMOS divisor
  bool Untouched;
  // Looked at only when Untouched is false; the untouched rows carry 0 as a filler.
  std::uint8_t Written;
};

// Both the configured byte and the one found are reduced to their low six bits before they are
// compared. A configured 0xC3 becomes 0x03, and 0x5B becomes 0x1B, which equals the even-parity
// value already in the port.
std::vector<CONFIGURED_LINE_CONTROL_ROW> ConfiguredLineControlRows() {
  return {
      {"DLAB and break in the configured byte are no format", 0xC3, 0x03, true, 0},
      {"and are never written", 0xC3, 0x00, false, 0x03},
      {"even parity over 8N1", 0x1B, 0x03, false, 0x1B},
      {"break in the configured byte over even parity", 0x5B, 0x1B, true, 0},
  };
}

class ConfiguredLineControl : public SerialPort, public ::testing::WithParamInterface<CONFIGURED_LINE_CONTROL_ROW> {};

TEST_P(ConfiguredLineControl, CountsOnlyItsFormatBits) {
  const CONFIGURED_LINE_CONTROL_ROW &Case = GetParam();
  Board.ClearTrace();
  // Divisor 1 is what a CMOS value of 0x00 selects, so the latch always matches and the line
  // format alone decides the outcome.
  Uart = Uart16550::Programmed(1, Case.Found, 0x07);
  gPcd.PcdSerialLineControl = Case.Configured;
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  TRACE Expected = Probe(Case.Found, 1, 0x00);
  if (!Case.Untouched) {
    Expected = Join(Expected, Program(1, 0x01, Case.Written));
  }
  EXPECT_EQ(UartTrace(), Expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConfiguredLineControl, ::testing::ValuesIn(ConfiguredLineControlRows()), RowName());

TEST_F(SerialPort, ConfiguredRateAndClockTakeNoPartEvenWhenZero) {
  // Values the firmware build rejects; this form of the test never divides by them.
  gPcd.PcdSerialBaudRate = 0;
  gPcd.PcdSerialClockRate = 0;
  Rtc.SetByte(0x6F, 0x02);
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  EXPECT_EQ(UartTrace(), Join(Probe(0x00, 0, 0x02), Program(2)));
}

TEST_F(SerialPort, MemoryMappedRegistersWhileTheCmosStaysOnPorts) {
  constexpr std::uint64_t kMmio = 0xFE030000;
  // With the port claim gone, the UART can be reached only through memory, so an access that still
  // went to 0x3F8 could not reach it.
  Board.Io.Release(Uart);
  Board.Memory.Claim(kMmio, 8, Uart);
  gPcd.PcdSerialUseMmio = TRUE;
  gPcd.PcdSerialRegisterBase = kMmio;
  Rtc.SetByte(0x6F, 0x06);
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  TRACE Expected = Join(Probe(0x00, 0, 0x06), Program(12));
  // The helpers build port traces, so the UART entries are moved to memory at the same offset, for
  // example port 0x3FB to 0xFE030003. The CMOS entries at 0x70 and 0x71 lie outside the range and
  // stay port accesses.
  for (Sim::Access &Entry : Expected) {
    if (Entry.address >= kBase && Entry.address < kBase + 8) {
      Entry.space = Sim::Space::Memory;
      Entry.address = Entry.address - kBase + kMmio;
    }
  }
  EXPECT_EQ(UartTrace(), Expected);
  EXPECT_EQ(Write("mm"), 2u);
  EXPECT_EQ(Uart.SentText(), "mm");
}

TEST_F(SerialPort, NoRegisterBaseMeansDeviceErrorAndSilentWrites) {
  gPcd.PcdSerialRegisterBase = 0;
  EXPECT_EQ(SerialPortInitialize(), RETURN_DEVICE_ERROR);
  EXPECT_TRUE(UartTrace().empty()) << "after the hook, nothing";
  // Clearing here separates initialisation, which has run the board hook, from the writes. The
  // writes must leave the trace entirely empty, hook accesses included.
  Board.ClearTrace();
  EXPECT_EQ(Write("lost"), 0u);
  EXPECT_EQ(SerialPortWrite(nullptr, 0), 0u);
  UINT8 Byte = 0;
  EXPECT_EQ(SerialPortWrite(&Byte, 0), 0u) << "a flush with no port returns at once";
  EXPECT_TRUE(Board.Trace().empty());
}

// One chunk as the write sends it: the FIFO check, the transmitter-empty wait, the bytes.
TRACE Chunk(const std::string &Bytes, unsigned BusyReads = 0, std::uint8_t Identification = 0xC1) {
  // The default 0xC1 has both FIFO bits set, which lets the write go on. Each busy read shows
  // 0x20, holding register empty but transmitter still shifting; only 0x60 ends the wait.
  TRACE Trace = {IoRead(kIir, 1, Identification)};
  for (unsigned Read = 0; Read < BusyReads; Read++) {
    Trace.push_back(IoRead(kLsr, 1, 0x20));
  }
  Trace.push_back(IoRead(kLsr, 1, 0x60));
  for (char Byte : Bytes) {
    Trace.push_back(IoWrite(kThr, 1, static_cast<std::uint8_t>(Byte)));
  }
  return Trace;
}

// Starts from a port already programmed to divisor 1, 8N1 and FIFOs on, so tests can write without
// calling SerialPortInitialize and their traces hold nothing but the write itself.
class Writing : public SerialPort {
 protected:
  Writing() {
    Uart = Uart16550::Programmed(1, 0x03, 0x07);
    Board.ClearTrace();
  }
};

TEST_F(Writing, FortyBytesGoInChunksOfSixteenSixteenAndEight) {
  const std::string Text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(Text.size(), 40u);
  // The transmitter stays busy for two line-status reads after each byte, so each chunk waits.
  Uart.BusyAfterEachByte(Uart16550::kTransmitterEmpty, 2);
  EXPECT_EQ(Write(Text), 40u);
  // The first chunk finds an idle transmitter. Line status is not read between the bytes of a
  // chunk, so the busy state left by the last byte is met once, as two extra reads at the start of
  // the next chunk.
  EXPECT_EQ(Board.Trace(),
            Join(Join(Chunk(Text.substr(0, 16)), Chunk(Text.substr(16, 16), 2)), Chunk(Text.substr(32), 2)));
  EXPECT_EQ(Uart.SentText(), Text);
  EXPECT_EQ(Uart.Sent().front(), (Uart16550::SentByte{'0', 1, 0x03}));
}

struct TRANSMIT_DEPTH_ROW {
  const char *Name;
  std::uint8_t Fifo;
  UINT32 Extended;
  std::vector<std::size_t> Chunks;
};

// The depth is 1 without bit 0 of the configured FIFO byte, 16 with bit 0 alone, and the extended
// size with bits 0 and 5. For 70 bytes that gives 16+16+16+16+6, 64+6 or 32+32+6. A depth of 100
// exceeds the text, which then goes as a single chunk, and a depth of 0 is treated as 1.
std::vector<TRANSMIT_DEPTH_ROW> TransmitDepthRows() {
  return {
      {"16-byte FIFO", 0x07, 64, {16, 16, 16, 16, 6}},
      {"64-byte FIFO", 0x21, 64, {64, 6}},
      {"extended depth as configured", 0x27, 32, {32, 32, 6}},
      {"extended depth beyond the line", 0x21, 100, {70}},
      {"zero extended depth: one byte per wait", 0x21, 0,
       std::vector<std::size_t>(70, 1)},  // rejected by the firmware build
      {"no FIFO enable: depth 1", 0x20, 64, std::vector<std::size_t>(70, 1)},
  };
}

class TransmitDepth : public Writing, public ::testing::WithParamInterface<TRANSMIT_DEPTH_ROW> {};

TEST_P(TransmitDepth, FollowsTheFifoControl) {
  const TRANSMIT_DEPTH_ROW &Case = GetParam();
  const std::string Text(70, 'x');
  // The depth follows this setting, not the state of the device: the UART itself stays programmed
  // with 0x07 in every row.
  gPcd.PcdSerialFifoControl = Case.Fifo;
  gPcd.PcdSerialExtendedTxFifoSize = Case.Extended;
  Uart.OverrideIdentification(0xC1);  // FIFOs reported on, whatever was programmed
  Uart.ClearSent();
  Board.ClearTrace();
  EXPECT_EQ(Write(Text), 70u);
  TRACE Expected;
  for (std::size_t Size : Case.Chunks) {
    Expected = Join(Expected, Chunk(std::string(Size, 'x')));
  }
  EXPECT_EQ(Board.Trace(), Expected);
  EXPECT_EQ(Uart.SentText(), Text);
}

INSTANTIATE_TEST_SUITE_P(Rows, TransmitDepth, ::testing::ValuesIn(TransmitDepthRows()), RowName());

struct FIFOS_OFF_AT_INITIALISATION_ROW {
  const char *Name;
  std::uint8_t Fifo;
};

std::vector<FIFOS_OFF_AT_INITIALISATION_ROW> FifosOffAtInitialisationRows() {
  return {{"FIFO control 0", 0x00}, {"64-byte bit without enable", 0x20}};
}

class FifosOffAtInitialisation : public Writing,
                                 public ::testing::WithParamInterface<FIFOS_OFF_AT_INITIALISATION_ROW> {};

TEST_P(FifosOffAtInitialisation, DropEveryWrite) {
  const FIFOS_OFF_AT_INITIALISATION_ROW &Case = GetParam();
  gPcd.PcdSerialFifoControl = Case.Fifo;
  // The power-on state forces initialisation to program the port with the configured FIFO byte.
  // The port from the fixture already matches and would be left with its FIFOs on, so the write
  // would go through.
  Uart = Uart16550();
  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  Board.ClearTrace();
  EXPECT_EQ(Write("dropped"), 0u);
  // The identification read is the only access: with both FIFO bits clear the write gives up
  // before it polls the transmitter or sends a byte.
  EXPECT_EQ(Board.Trace(), (TRACE{IoRead(kIir, 1, 0x01)}));
  EXPECT_TRUE(Uart.Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, FifosOffAtInitialisation, ::testing::ValuesIn(FifosOffAtInitialisationRows()),
                         RowName());

struct INTERRUPT_IDENTIFICATION_ROW {
  const char *Name;
  std::uint8_t Identification;
  bool Sends;
};

// Either of bits 6 and 7 is enough to go on. The lower bits, the interrupt-pending one included,
// play no part: 0x3F sets all of them and is still refused.
std::vector<INTERRUPT_IDENTIFICATION_ROW> InterruptIdentificationRows() {
  return {{"both FIFO bits", 0xC1, true},
          {"bit 7 alone", 0x81, true},
          {"bit 6 alone", 0x41, true},
          {"interrupt pending", 0xC2, true},
          {"FIFOs off", 0x01, false},
          {"FIFOs off, interrupt pending", 0x00, false},
          {"every bit but the FIFO bits", 0x3F, false}};
}

class InterruptIdentification : public Writing, public ::testing::WithParamInterface<INTERRUPT_IDENTIFICATION_ROW> {};

TEST_P(InterruptIdentification, DecidesWhetherTheWriteGoesOn) {
  const INTERRUPT_IDENTIFICATION_ROW &Case = GetParam();
  Uart.OverrideIdentification(Case.Identification);
  Uart.ClearSent();
  Board.ClearTrace();
  EXPECT_EQ(Write("abc"), Case.Sends ? 3u : 0u);
  EXPECT_EQ(Board.Trace(),
            Case.Sends ? Chunk("abc", 0, Case.Identification) : TRACE{IoRead(kIir, 1, Case.Identification)});
}

INSTANTIATE_TEST_SUITE_P(Rows, InterruptIdentification, ::testing::ValuesIn(InterruptIdentificationRows()), RowName());

TEST_F(Writing, FailedCheckOfALaterChunkReturnsZeroButKeepsWhatWasSent) {
  // From the second identification read on the FIFOs read off, as on a port that something else
  // reprogrammed mid-line.
  unsigned Checks = 0;
  DeviceTap Front(Uart, [&Checks](std::uint64_t Offset, std::uint8_t) -> std::optional<std::uint64_t> {
    // The count goes up only for identification reads, since && skips the increment for other
    // offsets. The first check falls through to the real UART and passes; later ones read 0x01,
    // which means FIFOs off.
    if (Offset == Uart16550::Identification && ++Checks > 1) {
      return 0x01;
    }
    return std::nullopt;
  });
  Board.Io.Claim(kBase, 8, Front);
  const std::string Text(20, 'y');
  // The 20 bytes split into 16 and 4. The first 16 are on the line when the second check fails,
  // yet the result is 0, so a caller cannot take 0 to mean that nothing was sent.
  EXPECT_EQ(Write(Text), 0u) << "never a partial count";
  EXPECT_EQ(Uart.SentText(), std::string(16, 'y'));
  EXPECT_EQ(Board.Trace(), Join(Chunk(std::string(16, 'y')), TRACE{IoRead(kIir, 1, 0x01)}));
}

TEST_F(Writing, FlushWaitsForTheTransmitterAndReturnsZero) {
  Uart.HoldBusy(Uart16550::kTransmitterEmpty, 3);
  UINT8 Byte = 'z';
  EXPECT_EQ(SerialPortWrite(&Byte, 0), 0u);
  // A flush skips the identification check and polls line status only, until the transmitter is
  // empty. Its result of 0 is the number of bytes written, not an error.
  EXPECT_EQ(Board.Trace(),
            (TRACE{IoRead(kLsr, 1, 0x20), IoRead(kLsr, 1, 0x20), IoRead(kLsr, 1, 0x20), IoRead(kLsr, 1, 0x60)}));
  EXPECT_TRUE(Uart.Sent().empty());

  gPcd.PcdSerialUseHardwareFlowControl = TRUE;
  gPcd.PcdSerialDetectCable = TRUE;
  Uart.SetLines(true, true);
  Board.ClearTrace();
  EXPECT_EQ(SerialPortWrite(&Byte, 0), 0u);
  // Modem status reads 0x33 rather than 0x30 because SetLines has just raised CTS and DSR, and the
  // change bits 0 and 1 stay set until the register is read.
  EXPECT_EQ(Board.Trace(), (TRACE{IoRead(kLsr, 1, 0x60), IoRead(kMsr, 1, 0x33)}));
}

TEST_F(Writing, NullBufferTouchesNothing) {
  for (UINTN Count : {UINTN{0}, UINTN{1}, UINTN{40}}) {
    EXPECT_EQ(SerialPortWrite(nullptr, Count), 0u);
  }
  // With a PCI path configured, looking up the register base would leave configuration reads in
  // the trace. The empty trace shows that the null buffer is turned away before any lookup.
  gPcd.PcdSerialPciDeviceInfo[0] = {0x1C, 0, 0};  // not even a PCI walk
  EXPECT_EQ(SerialPortWrite(nullptr, 5), 0u);
  EXPECT_TRUE(Board.Trace().empty());
}

struct FLOW_CONTROL_ROW {
  const char *Name;
  bool Flow;
  bool Cable;
  bool Cts;
  bool Dsr;
  bool CanSend;
};

// With cable detection, both CTS and DSR must be on. Without it, sending is held back only when
// DSR is on and CTS is off: a peer is there but not ready. With DSR off nobody is taken to be
// connected, so the byte goes out.
std::vector<FLOW_CONTROL_ROW> FlowControlRows() {
  return {
      {"no flow control: lines unread", false, false, false, false, true},
      {"no flow control, cable detection set: lines unread", false, true, false, true, true},
      {"cable detection: CTS and DSR", true, true, true, true, true},
      {"cable detection: CTS without DSR", true, true, true, false, false},
      {"cable detection: DSR without CTS", true, true, false, true, false},
      {"cable detection: neither", true, true, false, false, false},
      {"CTS and DSR", true, false, true, true, true},
      {"CTS without DSR", true, false, true, false, true},
      {"peer holds CTS off", true, false, false, true, false},
      {"no cable: send anyway", true, false, false, false, true},
  };
}

class FlowControl : public Writing, public ::testing::WithParamInterface<FLOW_CONTROL_ROW> {};

TEST_P(FlowControl, WithAndWithoutCableDetection) {
  const FLOW_CONTROL_ROW &Case = GetParam();
  gPcd.PcdSerialUseHardwareFlowControl = Case.Flow;
  gPcd.PcdSerialDetectCable = Case.Cable;
  Uart.SetLines(Case.Cts, Case.Dsr);
  Uart.Read(Uart16550::ModemStatus, 1);  // clear the deltas
  Board.ClearTrace();
  // The decision is asked for directly, because a write would wait for as long as the lines say
  // no. With flow control off the answer is TRUE and modem status is not read at all.
  EXPECT_EQ(SerialPortCanTransmit(kBase), Case.CanSend ? TRUE : FALSE);
  const std::uint8_t Lines = (Case.Cts ? 0x10 : 0) | (Case.Dsr ? 0x20 : 0);
  EXPECT_EQ(Board.Trace(), Case.Flow ? TRACE{IoRead(kMsr, 1, Lines)} : TRACE{});
}

INSTANTIATE_TEST_SUITE_P(Rows, FlowControl, ::testing::ValuesIn(FlowControlRows()), RowName());

// Identification and line status are read once for the chunk, but modem status is read again
// before each byte, so a peer can stop the line in the middle of a chunk.
TEST_F(Writing, FlowControlGatesEveryByte) {
  gPcd.PcdSerialUseHardwareFlowControl = TRUE;
  Uart.SetLines(true, true);
  Uart.Read(Uart16550::ModemStatus, 1);
  Board.ClearTrace();
  EXPECT_EQ(Write("ok"), 2u);
  EXPECT_EQ(Board.Trace(), (TRACE{IoRead(kIir, 1, 0xC1), IoRead(kLsr, 1, 0x60), IoRead(kMsr, 1, 0x30),
                                  IoWrite(kThr, 1, 'o'), IoRead(kMsr, 1, 0x30), IoWrite(kThr, 1, 'k')}));
}

// Forwards to the UART, but modem status reads Held for its first two reads, as a peer that
// raises its lines late would.
DeviceTap LinesLate(Uart16550 &Uart, std::uint8_t Held) {
  // The counter lives in the lambda's own capture, so each tap answers two modem-status reads with
  // Held and then passes all further ones to the UART. A second wait needs a new tap.
  return DeviceTap(Uart,
                   [Held, Reads = 2u](std::uint64_t Offset, std::uint8_t) mutable -> std::optional<std::uint64_t> {
                     if (Offset == Uart16550::ModemStatus && Reads > 0) {
                       Reads--;
                       return Held;
                     }
                     return std::nullopt;
                   });
}

struct LATE_LINES_ROW {
  const char *Name;
  bool Cable;
  std::uint8_t Held;  // modem status while the peer is not ready
};

// Each Held value must be one that blocks under its Cable setting. CTS alone (0x10) or no line at
// all (0x00) would let the byte go without cable detection, so those rows appear only with it set.
std::vector<LATE_LINES_ROW> LateLinesRows() {
  return {{"DSR before CTS", false, 0x20},
          {"cable detection: DSR before CTS", true, 0x20},
          {"cable detection: CTS before DSR", true, 0x10},
          {"cable detection: neither yet", true, 0x00}};
}

class LateLines : public Writing, public ::testing::WithParamInterface<LATE_LINES_ROW> {};

TEST_P(LateLines, FlowControlWaitsUntilTheyAllowTheByte) {
  const LATE_LINES_ROW &Case = GetParam();
  gPcd.PcdSerialUseHardwareFlowControl = TRUE;
  Uart.SetLines(true, true);
  // This read goes straight to the UART to clear the change bits. Otherwise the third modem-status
  // read, the first to get past the tap, would show 0x33 instead of 0x30.
  Uart.Read(Uart16550::ModemStatus, 1);
  gPcd.PcdSerialDetectCable = Case.Cable;
  DeviceTap Late = LinesLate(Uart, Case.Held);
  Board.Io.Claim(kBase, 8, Late);
  Uart.ClearSent();
  Board.ClearTrace();
  EXPECT_EQ(Write("ab"), 2u);
  EXPECT_EQ(Board.Trace(),
            (TRACE{IoRead(kIir, 1, 0xC1), IoRead(kLsr, 1, 0x60), IoRead(kMsr, 1, Case.Held), IoRead(kMsr, 1, Case.Held),
                   IoRead(kMsr, 1, 0x30), IoWrite(kThr, 1, 'a'), IoRead(kMsr, 1, 0x30), IoWrite(kThr, 1, 'b')}));
  EXPECT_EQ(Uart.SentText(), "ab");

  // A flush waits on the same lines once the transmitter is empty.
  DeviceTap LateAgain = LinesLate(Uart, Case.Held);
  // The first tap has spent its two held reads, so this one is claimed over the same ports to make
  // the flush wait as well.
  Board.Io.Claim(kBase, 8, LateAgain);
  Board.ClearTrace();
  UINT8 Byte = 0;
  EXPECT_EQ(SerialPortWrite(&Byte, 0), 0u);
  EXPECT_EQ(Board.Trace(), (TRACE{IoRead(kLsr, 1, 0x60), IoRead(kMsr, 1, Case.Held), IoRead(kMsr, 1, Case.Held),
                                  IoRead(kMsr, 1, 0x30)}))
      << "flush";
  // The taps are locals and the board is a fixture member that outlives them, so their claims are
  // given up before they go.
  Board.Io.Release(LateAgain);
  Board.Io.Release(Late);
}

INSTANTIATE_TEST_SUITE_P(Rows, LateLines, ::testing::ValuesIn(LateLinesRows()), RowName());

// A programmed PCI UART behind the root port at 0:28.0, its I/O BAR at 0x6000.
class WritingToAPciUart : public ::testing::Test {
 protected:
  WritingToAPciUart() : Board(Sim::UartBehindOneBridge()) {
    UsePciUartPathOf(Sim::UartBehindOneBridge());
    Board.Uart = Uart16550::Programmed(1, 0x03, 0x07);
    // One lookup as every later one makes it: the BAR is set and decoding is on already.
    Board.ClearTrace();
    EXPECT_EQ(SerialPortFindRegisterBase(), kPciBase);
    // The accesses of one successful lookup are recorded rather than spelled out, and the tests
    // use them as a building block wherever a lookup is expected.
    Walk = Board.Trace();
    Board.ClearTrace();
  }

  static constexpr std::uint64_t kPciBase = 0x6000;

  // One chunk after its own lookup: the FIFO check, the transmitter-empty wait, the bytes.
  TRACE Chunk(std::size_t Bytes) const {
    // Hides the free function Chunk within this fixture: registers are based at 0x6000 and the
    // lookup comes first. The bytes are fixed as 'p', so texts compared with it must consist of
    // that letter.
    TRACE Trace = Join(Walk, {IoRead(kPciBase + 2, 1, 0xC1), IoRead(kPciBase + 5, 1, 0x60)});
    for (std::size_t Byte = 0; Byte < Bytes; Byte++) {
      Trace.push_back(IoWrite(kPciBase, 1, 'p'));
    }
    return Trace;
  }

  PcdGuard Pcd;
  Sim::PciUartBoard Board;
  TRACE Walk;
};

TEST_F(WritingToAPciUart, EachChunkLooksTheUartUpAgain) {
  ASSERT_FALSE(Walk.empty());
  const std::string Text(20, 'p');
  // The temporary copy supplies a writable buffer and lives until the end of the full expression,
  // thus for the whole call.
  EXPECT_EQ(SerialPortWrite(reinterpret_cast<UINT8 *>(std::string(Text).data()), Text.size()), 20u);
  // A 20-byte write makes three lookups: one at the start, before any chunk, and one more for each
  // of the chunks of 16 and 4.
  EXPECT_EQ(Board.Trace(), Join(Join(Walk, Chunk(16)), Chunk(4)));
  EXPECT_EQ(Board.Uart.SentText(), Text);
}

struct LOST_BUS_ROW {
  const char *Name;
  unsigned GoodReads;  // a successful lookup reads the secondary bus twice
  std::size_t Sent;
};

class LookupThatFailsBeforeAChunk : public WritingToAPciUart, public ::testing::WithParamInterface<LOST_BUS_ROW> {};

TEST_P(LookupThatFailsBeforeAChunk, EndsTheLineWithZero) {
  const LOST_BUS_ROW &Row = GetParam();
  SecondaryBusLoss Lost(Board, 28, 0);
  // Every successful lookup uses up two good reads. With 2, the opening lookup passes and the
  // first chunk's fails, so nothing is sent. With 4, the first chunk's lookup passes too, 16 bytes
  // go out, and the second chunk's lookup fails.
  Lost.After(Row.GoodReads);
  const std::string Text(20, 'p');
  EXPECT_EQ(SerialPortWrite(reinterpret_cast<UINT8 *>(std::string(Text).data()), Text.size()), 0u);
  TRACE Expected = Walk;
  if (Row.Sent != 0) {
    Expected = Join(Expected, Chunk(Row.Sent));
  }
  // No register is read for the chunk whose lookup failed.
  const Sim::Access LostBus = Sim::MemRead(Board.Pci.Ecam(0, 28, 0, 0x19), 1, 0);
  // A failed lookup ends at the bridge: the secondary bus reads 0, the subordinate bus still reads
  // 1, and nothing behind the bridge is accessed.
  const Sim::Access Subordinate = Sim::MemRead(Board.Pci.Ecam(0, 28, 0, 0x1A), 1, 1);
  EXPECT_EQ(Board.Trace(), Join(Expected, {LostBus, Subordinate}));
  EXPECT_EQ(Board.Uart.SentText(), std::string(Row.Sent, 'p'));
}

const LOST_BUS_ROW kLostBusRows[] = {
    {"BeforeTheFirstChunk", 2, 0},
    {"BeforeTheSecondChunk", 4, 16},
};
INSTANTIATE_TEST_SUITE_P(Rows, LookupThatFailsBeforeAChunk, ::testing::ValuesIn(kLostBusRows), RowName());

}  // namespace
