// The board hook's port sequence on the simulated boards.
#include <Library/PlatformHookLib.h>

#include <gtest/gtest.h>

#include "Library/BoardSerialHookLib/BoardSerialHook.h"
#include "RowName.h"
#include "Simulator/LegacyBoards.h"

namespace {

using Sim::IoRead;
using Sim::IoWrite;
using TRACE = std::vector<Sim::Access>;

// The index write, then the data access, at 0x370/0x371.
void Put(TRACE &Trace, std::uint8_t Index, std::uint8_t Value) {
  Trace.push_back(IoWrite(0x370, 1, Index));
  Trace.push_back(IoWrite(0x371, 1, Value));
}

// The address written to 0xCF8 has enable bit 31 set and names bus 0, device 31 (0xF8 >> 3),
// function 0, register 0x80. The 32-bit data write to 0xCFC then fills registers 0x80-0x83 at
// once, and this has to come before any access to 0x370.
const TRACE kLpcDecode = {IoWrite(0xCF8, 4, 0x8000F880), IoWrite(0xCFC, 4, 0x040B1010)};

// Register 0x07 selects the logical device that the following registers belong to, so it leads
// each group of five. Device 3 gets base 0x03F8 (0x60 high byte, 0x61 low byte) and device 2 gets
// 0x02F8. Register 0x30 is set to 1 last, once the other values of that device are in. The ten
// pairs make 20 accesses.
const TRACE kUartTableWrites = [] {
  TRACE Trace;
  for (auto [Index, Value] : std::initializer_list<std::pair<std::uint8_t, std::uint8_t>>{{0x07, 0x03},
                                                                                          {0x60, 0x03},
                                                                                          {0x61, 0xF8},
                                                                                          {0x70, 0x04},
                                                                                          {0x30, 0x01},
                                                                                          {0x07, 0x02},
                                                                                          {0x60, 0x02},
                                                                                          {0x61, 0xF8},
                                                                                          {0x70, 0x03},
                                                                                          {0x30, 0x01}}) {
    Put(Trace, Index, Value);
  }
  return Trace;
}();

TEST(BoardSerialHook, PlacesBothPortsOnAFreshSuperIo) {
  Sim::SuperIoBoard Board;
  EXPECT_EQ(PlatformHookSerialPortInitialize(), RETURN_SUCCESS);

  TRACE Expected = kLpcDecode;
  // Read-modify-write of logical device 0x11; the board's register 0xF0 starts at 0x06.
  const std::uint8_t Init[][3] = {
      {0x07, 0x00, 0x11}, {0x60, 0x00, 0x0C}, {0x61, 0x00, 0xB0}, {0xF0, 0x06, 0x00}, {0x30, 0x00, 0x01}};
  // The columns are index, value read and value written, so each step adds three accesses.
  // Register 0x07 must come first, since the other four rows land in whichever device it selected.
  for (const auto &Step : Init) {
    Expected.push_back(IoWrite(0x370, 1, Step[0]));
    Expected.push_back(IoRead(0x371, 1, Step[1]));
    Expected.push_back(IoWrite(0x371, 1, Step[2]));
  }
  // Four accesses per device: two to select it, one to point at register 0x30 and one to read it.
  // Both reads give 0x00 here, so neither port counts as placed and the table follows.
  for (std::uint8_t Device : {0x03, 0x02}) {
    Put(Expected, 0x07, Device);
    Expected.push_back(IoWrite(0x370, 1, 0x30));
    Expected.push_back(IoRead(0x371, 1, 0x00));
  }
  Expected.insert(Expected.end(), kUartTableWrites.begin(), kUartTableWrites.end());
  EXPECT_EQ(Board.Trace(), Expected);

  EXPECT_EQ(Board.Chip.Value(0x11, 0xF0), 0x00);
  EXPECT_EQ(Board.Chip.Value(0x11, 0x30), 0x01);
  EXPECT_EQ(Board.Chip.Value(3, 0x70), 0x04);
  EXPECT_EQ(Board.Chip.Value(2, 0x70), 0x03);
  EXPECT_EQ(Board.Chip.Selected(), 0x02) << "left on logical device 2";
  EXPECT_EQ(Board.Lpc.Peek(Sim::LpcBridge::kDecodeRegister, 4), 0x040B1010u);
  // The ports answer where the table put them.
  Board.Write(Sim::Space::Io, Sim::kCom1Base + 7, 1, 0xA1);
  // A different value goes to each port, so swapped bases would show up as 0xA1 read from the
  // wrong UART.
  Board.Write(Sim::Space::Io, Sim::kCom2Base + 7, 1, 0xA2);
  EXPECT_EQ(Board.Com1.Read(7, 1), 0xA1u);
  EXPECT_EQ(Board.Com2.Read(7, 1), 0xA2u);
}

struct ACTIVATE_VALUE_ROW {
  const char *Name;
  std::uint8_t SerialA;
  std::uint8_t SerialB;
  bool Placed;
};

// 0x81 and 0x03 have bit 0 set but are not equal to 1, so these rows fail if the comparison
// becomes a test of bit 0. With such a test, 0xFF from an absent chip would count as placed too.
std::vector<ACTIVATE_VALUE_ROW> ActivateValueRows() {
  return {
      {"A placed", 0x01, 0x00, true},
      {"B placed", 0x00, 0x01, true},
      {"both placed", 0x01, 0x01, true},
      {"B placed, A with another bit", 0x81, 0x01, true},
      {"A placed, B with another bit", 0x01, 0x81, true},
      {"A with another bit", 0x81, 0x00, false},
      {"both with another bit", 0x81, 0x81, false},
      {"neither", 0x00, 0x00, false},
      {"A with bit 1 too", 0x03, 0x00, false},
      {"absent controller", 0xFF, 0xFF, false},
  };
}

class ActivateValue : public ::testing::Test, public ::testing::WithParamInterface<ACTIVATE_VALUE_ROW> {};

TEST_P(ActivateValue, CountsAsPlacedOnlyWhenExactlyOne) {
  const ACTIVATE_VALUE_ROW &Case = GetParam();
  Sim::SuperIoBoard Board;
  // Fixed values: the activate registers keep reading what the test set.
  Board.Chip.Define(3, 0x30, Case.SerialA, 0x00);
  Board.Chip.Define(2, 0x30, Case.SerialB, 0x00);
  Board.ClearTrace();
  EXPECT_EQ(PlatformHookSerialPortInitialize(), RETURN_SUCCESS);

  const TRACE &Trace = Board.Trace();
  // 2 decode writes, 5 steps of 3 accesses and 2 activate checks of 4 give 25 accesses, made
  // whether or not the ports are placed. The activate reads are therefore entries 20 (device 3)
  // and 24 (device 2).
  const std::size_t Common = kLpcDecode.size() + 5 * 3 + 2 * 4;
  // Stops the test on a short trace, because the indexing and the iterator arithmetic below would
  // run outside it.
  ASSERT_GE(Trace.size(), Common);
  // Both activate values are read, A first, before anything else is written.
  EXPECT_EQ(Trace[Common - 5], IoRead(0x371, 1, Case.SerialA));
  EXPECT_EQ(Trace[Common - 1], IoRead(0x371, 1, Case.SerialB));
  EXPECT_EQ(Board.Chip.Value(0x11, 0x30), 0x01) << "the init table runs even when the ports are placed";
  const TRACE Rest(Trace.begin() + Common, Trace.end());
  EXPECT_EQ(Rest, Case.Placed ? TRACE{} : kUartTableWrites);
}

INSTANTIATE_TEST_SUITE_P(Rows, ActivateValue, ::testing::ValuesIn(ActivateValueRows()), RowName());

TEST(BoardSerialHook, WithNothingAtTheSuperIoPortsTheTablesGoNowhere) {
  Sim::Q35Board Board;
  EXPECT_EQ(PlatformHookSerialPortInitialize(), RETURN_SUCCESS);
  TRACE Expected = kLpcDecode;
  // Absent registers read all ones, and (0xFF & AndMask) | OrValue goes back.
  const std::uint8_t Init[][2] = {{0x07, 0x11}, {0x60, 0x0C}, {0x61, 0xB0}, {0xF0, 0xF9}, {0x30, 0xFF}};
  // With 0xFF read back, register 0xF0 gets 0xF9, the bits its mask keeps. On the fresh board the
  // same mask turns 0x06 into 0x00.
  for (const auto &Step : Init) {
    Expected.push_back(IoWrite(0x370, 1, Step[0]));
    Expected.push_back(IoRead(0x371, 1, 0xFF));
    Expected.push_back(IoWrite(0x371, 1, Step[1]));
  }
  // 0xFF is not exactly 1, so an absent chip counts as not placed and the table is still written
  // in full, though nothing takes it.
  for (std::uint8_t Device : {0x03, 0x02}) {
    Put(Expected, 0x07, Device);
    Expected.push_back(IoWrite(0x370, 1, 0x30));
    Expected.push_back(IoRead(0x371, 1, 0xFF));
  }
  Expected.insert(Expected.end(), kUartTableWrites.begin(), kUartTableWrites.end());
  EXPECT_EQ(Board.Trace(), Expected);
  EXPECT_EQ(Board.Com1.Divisor(), 1) << "the UART itself is not the hook's business";
  EXPECT_EQ(Board.Lpc.Peek(Sim::LpcBridge::kDecodeRegister, 4), 0x040B1010u) << "was 0x00050000";
}

}  // namespace
