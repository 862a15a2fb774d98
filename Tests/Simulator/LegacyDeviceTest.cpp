// The legacy device models against their datasheet behaviour, through the board's I/O bus as the
// code under test reaches them.
#include <gtest/gtest.h>

#include "Simulator/Board.h"
#include "Simulator/CmosDevice.h"
#include "Simulator/SuperIo.h"
#include "Simulator/Uart16550Device.h"

namespace {

using Sim::Uart16550;

// Base of the eight-port window the UART fixture claims, so kCom1 + 7 is the last register in it.
constexpr std::uint64_t kCom1 = 0x3F8;

// Each test gets a new board and UART and reaches the registers through the I/O bus, one byte at a
// time. Board and Uart are declared last but already exist when the constructor body makes the
// claim.
class UartModel : public ::testing::Test {
 protected:
  UartModel() { Board.Io.Claim(kCom1, 8, Uart); }
  std::uint8_t In(std::uint8_t Offset) {
    return static_cast<std::uint8_t>(Board.Read(Sim::Space::Io, kCom1 + Offset, 1));
  }
  void Out(std::uint8_t Offset, std::uint8_t Value) { Board.Write(Sim::Space::Io, kCom1 + Offset, 1, Value); }

  Sim::Board Board;
  Uart16550 Uart;
};

TEST_F(UartModel, DlabBanksOffsetsZeroAndOne) {
  Out(Uart16550::InterruptEnable, 0x05);
  // Bit 7 of 0x83 is DLAB: offsets 0 and 1 now reach the divisor latch, low byte then high byte,
  // so the next two writes make 0x000C.
  Out(Uart16550::LineControl, 0x83);
  Out(Uart16550::Data, 0x0C);
  Out(Uart16550::InterruptEnable, 0x00);
  EXPECT_EQ(In(Uart16550::Data), 0x0C);
  EXPECT_EQ(In(Uart16550::InterruptEnable), 0x00);
  EXPECT_TRUE(Uart.Sent().empty()) << "divisor writes are not transmitted";

  Out(Uart16550::LineControl, 0x03);
  EXPECT_EQ(In(Uart16550::InterruptEnable), 0x05) << "the interrupt-enable register kept its value";
  EXPECT_EQ(In(Uart16550::Data), 0x00) << "receive buffer, not the latch";
  EXPECT_EQ(Uart.Divisor(), 0x000C);

  Out(Uart16550::Data, 'A');
  EXPECT_EQ(Uart.Divisor(), 0x000C) << "a byte sent with DLAB clear leaves the latch alone";
  EXPECT_EQ(Uart.SentText(), "A");
}

TEST_F(UartModel, FifoControlShowsInIdentification) {
  EXPECT_EQ(In(Uart16550::Identification), 0x01) << "power-on: FIFOs off, no interrupt";
  // The same offset is FIFO control when written and identification when read. Bit 0 written turns
  // the FIFOs on, which reads back as bits 6 and 7: 0x01 | 0xC0 = 0xC1. 0x06 has reset bits but no
  // enable, so it reads 0x01.
  const struct {
    std::uint8_t Written;
    std::uint8_t Identification;
  } Cases[] = {{0x01, 0xC1}, {0x07, 0xC1}, {0x21, 0xC1}, {0x06, 0x01}, {0x00, 0x01}, {0xC1, 0xC1}};
  for (const auto &Case : Cases) {
    Out(Uart16550::Identification, Case.Written);
    EXPECT_EQ(In(Uart16550::Identification), Case.Identification) << "FCR " << int(Case.Written);
  }
  // Counted per write, not per bit: both values set bits 1 and 2, yet the total is 2.
  EXPECT_EQ(Uart.FifoResets(), 2u) << "0x07 and 0x06 carried reset bits";

  Uart.OverrideIdentification(0x81);
  EXPECT_EQ(In(Uart16550::Identification), 0x81);
}

TEST_F(UartModel, LineStatusHeldBusyForAGivenNumberOfReads) {
  EXPECT_EQ(In(Uart16550::LineStatus), 0x60);
  // Clears the given bits for the next two reads: 0x60 without 0x40 is 0x20. Each read uses up one
  // count, so an extra read here would shift the expectations below.
  Uart.HoldBusy(Uart16550::kTransmitterEmpty, 2);
  EXPECT_EQ(In(Uart16550::LineStatus), 0x20);
  EXPECT_EQ(In(Uart16550::LineStatus), 0x20);
  EXPECT_EQ(In(Uart16550::LineStatus), 0x60);

  Uart.HoldBusy(0x60, Uart16550::kForever);
  // ASSERT stops at the first wrong read instead of reporting up to a thousand failures.
  for (int Read = 0; Read < 1000; Read++) {
    ASSERT_EQ(In(Uart16550::LineStatus), 0x00);
  }
  Uart.HoldBusy(0x60, 0);
  EXPECT_EQ(In(Uart16550::LineStatus), 0x60);

  // Arms a hold that starts with each transmitted byte, here lasting one status read.
  Uart.BusyAfterEachByte(Uart16550::kTransmitterEmpty, 1);
  Out(Uart16550::Data, 'x');
  EXPECT_EQ(In(Uart16550::LineStatus), 0x20);
  EXPECT_EQ(In(Uart16550::LineStatus), 0x60);
}

TEST_F(UartModel, ModemStatusLinesAndDeltas) {
  EXPECT_EQ(In(Uart16550::ModemStatus), 0x00);
  Uart.SetLines(true, false);
  EXPECT_EQ(In(Uart16550::ModemStatus), 0x11) << "CTS with its delta bit";
  EXPECT_EQ(In(Uart16550::ModemStatus), 0x10) << "delta cleared by the read";
  // Only the second line changes, so only its delta appears: 0x10 | 0x20 | 0x02 = 0x32. That read
  // clears the delta, leaving 0x30.
  Uart.SetLines(true, true);
  EXPECT_EQ(In(Uart16550::ModemStatus), 0x32);
  Out(Uart16550::ModemStatus, 0x00);
  EXPECT_EQ(In(Uart16550::ModemStatus), 0x30) << "read-only";
}

TEST_F(UartModel, CapturesEachByteWithTheSettingsItWentOutWith) {
  Out(Uart16550::LineControl, 0x80);
  Out(Uart16550::InterruptEnable, 0x00);
  Out(Uart16550::Data, 0x01);
  Out(Uart16550::LineControl, 0x03);
  Out(Uart16550::Data, 'o');
  Out(Uart16550::LineControl, 0x80);
  // Only the low latch byte is rewritten; the high byte is still the zero written earlier, giving
  // 12. Line control then changes before 'k' goes out, so its record holds both new settings,
  // while the record of 'o' keeps the old ones.
  Out(Uart16550::Data, 0x0C);
  Out(Uart16550::LineControl, 0x1B);
  Out(Uart16550::Data, 'k');
  EXPECT_EQ(Uart.Sent(), (std::vector<Uart16550::SentByte>{{'o', 1, 0x03}, {'k', 12, 0x1B}}));
}

TEST(UartProgrammed, StartsAsTheFirmwareBeforeLeftIt) {
  // Arguments are divisor, line control and FIFO control. The device is read directly, with no
  // board or claim.
  Uart16550 Uart = Uart16550::Programmed(1, 0x03, 0x07);
  EXPECT_EQ(Uart.Divisor(), 1);
  EXPECT_EQ(Uart.LineControlValue(), 0x03);
  EXPECT_EQ(Uart.Read(Uart16550::Identification, 1), 0xC1u);
  EXPECT_EQ(Uart.Read(Uart16550::Data, 1), 0x00u) << "DLAB clear";
}

TEST(CmosModel, IndexBitSevenMasksNmiAndIsNotPartOfTheIndex) {
  Sim::Board Board;
  Sim::Cmos Cmos;
  Board.Io.Claim(Sim::Cmos::kIndexPort, 2, Cmos);
  Cmos.SetByte(0x6F, 0x04);
  // 0xEF is 0x80 | 0x6F: the NMI mask plus index 0x6F, so the data port must return the byte
  // stored at 0x6F.
  Board.Write(Sim::Space::Io, 0x70, 1, 0xEF);
  EXPECT_TRUE(Cmos.NmiMasked());
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0x71, 1), 0x04u);
  Board.Write(Sim::Space::Io, 0x70, 1, 0x6F);
  EXPECT_FALSE(Cmos.NmiMasked());
  Board.Write(Sim::Space::Io, 0x71, 1, 0x42);
  EXPECT_EQ(Cmos.Byte(0x6F), 0x42);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0x70, 1), 0xFFu) << "the index port is write-only";
}

class SuperIoModel : public ::testing::Test {
 protected:
  SuperIoModel() { Board.Io.Claim(0x370, 2, Chip); }
  // Leaves the index port at Index, which a later bare read of 0x370 returns.
  std::uint8_t Get(std::uint8_t Index) {
    Board.Write(Sim::Space::Io, 0x370, 1, Index);
    return static_cast<std::uint8_t>(Board.Read(Sim::Space::Io, 0x371, 1));
  }
  void Put(std::uint8_t Index, std::uint8_t Value) {
    Board.Write(Sim::Space::Io, 0x370, 1, Index);
    Board.Write(Sim::Space::Io, 0x371, 1, Value);
  }

  Sim::Board Board;
  Sim::SuperIo Chip;
};

TEST_F(SuperIoModel, DeviceRegistersFollowTheSelectedLogicalDevice) {
  // Arguments are logical device, register, value and an optional mask of writable bits. Writing
  // register 0x07 selects the device that later accesses reach.
  Chip.Define(3, 0x30, 0x00);
  Chip.Define(2, 0x30, 0x01);
  Chip.Define(0, 0x20, 0x52, 0x00);  // a read-only global identification register
  Put(0x07, 0x03);
  EXPECT_EQ(Get(0x30), 0x00);
  Put(0x30, 0x01);
  Put(0x07, 0x02);
  EXPECT_EQ(Get(0x30), 0x01);
  Put(0x30, 0x00);
  // Value looks at a device directly, without selecting it: device 3 must keep its 0x01 after the
  // write of 0x00 to device 2.
  EXPECT_EQ(Chip.Value(3, 0x30), 0x01);
  EXPECT_EQ(Chip.Value(2, 0x30), 0x00);
  EXPECT_EQ(Get(0x20), 0x52) << "global registers answer whichever device is selected";
  Put(0x20, 0x00);
  EXPECT_EQ(Get(0x20), 0x52);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0x370, 1), 0x20u) << "the index reads back";
}

TEST_F(SuperIoModel, AbsentRegistersFloatAndFixedBitsStay) {
  Put(0x07, 0x05);
  EXPECT_EQ(Get(0x30), 0xFF);
  // A write to an undefined register is dropped and does not create it.
  Put(0x30, 0x01);
  EXPECT_FALSE(Chip.Value(5, 0x30).has_value());
  Chip.Define(5, 0x30, 0x80, 0x01);  // bit 7 is a status bit of this part
  // Only bit 0 is writable: 0x80 | 0x01 reads 0x81, and 0xFE clears bit 0 but cannot touch the
  // rest, giving 0x80.
  Put(0x30, 0x01);
  EXPECT_EQ(Get(0x30), 0x81);
  Put(0x30, 0xFE);
  EXPECT_EQ(Get(0x30), 0x80);
}

TEST_F(SuperIoModel, AttachedUartAnswersAtItsBaseOnlyWhileActive) {
  Uart16550 Uart;
  Chip.AttachUart(3, Uart, Board.Io);
  Put(0x07, 0x03);
  // Registers 0x60 and 0x61 hold the high and low base bytes, here 0x03F8; bit 0 of 0x30 activates
  // the device.
  Put(0x60, 0x03);
  Put(0x61, 0xF8);
  Board.Write(Sim::Space::Io, 0x3F8 + Uart16550::Scratch, 1, 0x5A);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0x3FF, 1), 0xFFu) << "inactive: nobody decodes";
  Put(0x30, 0x01);
  Board.Write(Sim::Space::Io, 0x3FF, 1, 0x5A);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0x3FF, 1), 0x5Au);
  // The base becomes 0x03E8, so the scratch register moves from 0x3FF to 0x3EF and still holds
  // 0x5A.
  Put(0x61, 0xE8);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0x3FF, 1), 0xFFu);
  EXPECT_EQ(Board.Read(Sim::Space::Io, 0x3EF, 1), 0x5Au) << "moved with its base";
}

}  // namespace
