// The recorder when a timer's notification function marks on top of a mark: the simulated
// firmware lets the interrupt land at a counter read inside the recorder; the simulated processor
// holds it back while its interrupt flag is clear, and the firmware holds the notification back
// while the TPL is at or above the event's, as real ones do.
#include <Library/BaseLib.h>
#include <Protocol/Performance.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "DriverBoot.h"
#include "Feature/ZelmoPerformanceRecorderDxe/RecorderLog.h"
#include "PcdFixture.h"
#include "RowName.h"
#include "Simulator/LegacyBoards.h"

namespace {

const EFI_GUID kExGuid = PERFORMANCE_EX_PROTOCOL_GUID;

int H;
const VOID *const kHandle = &H;

class RecorderInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    RecorderLogForget();
    ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
    Ex = static_cast<PERFORMANCE_EX_PROTOCOL *>(Host.InterfaceOn(Host.HandlesWith(kExGuid).at(0), kExGuid));
    ASSERT_EQ(Host.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, this, &Tick), EFI_SUCCESS);
  }
  void TearDown() override {
    Board.OnTimeStampRead(nullptr);
    RecorderLogForget();
  }

  // The timer's notification function runs Inner, the marks a driver makes from its event.
  static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) {
    auto *Self = static_cast<RecorderInterrupt *>(Context);
    Self->InNotify = true;
    Self->TplInNotify = Self->Host.CurrentTpl();
    Self->Inner();
    Self->InNotify = false;
  }

  // The next counter read outside the notification is where the tick lands.
  void TickAtNextCounterRead() {
    Board.OnTimeStampRead([this] {
      if (!InNotify) {
        Board.OnTimeStampRead(nullptr);
        Host.Interrupt(Tick);
      }
    });
  }

  std::vector<GAUGE_DATA_ENTRY_EX> Log() {
    std::vector<GAUGE_DATA_ENTRY_EX> Records;
    VOID *Entry = nullptr;
    for (UINTN Key = 0; Ex->GetGaugeEx(Key, &Entry) == EFI_SUCCESS; Key++) {
      Records.push_back(*static_cast<GAUGE_DATA_ENTRY_EX *>(Entry));
    }
    return Records;
  }

  FreshBoot Boot;
  PcdGuard Values;
  Sim::Q35Board Board;
  Sim::Firmware Host;
  PERFORMANCE_EX_PROTOCOL *Ex = nullptr;
  EFI_EVENT Tick = nullptr;
  std::function<void()> Inner;
  bool InNotify = false;
  EFI_TPL TplInNotify = 0;
};

// One mark interrupted once, at its counter read, by the marks Inner makes. Records lists the log
// afterwards as token and whether the record is ended.
struct INTERRUPT_CASE {
  const char *Name;
  bool HeldBack;
  std::function<void(PERFORMANCE_EX_PROTOCOL *)> Before;
  std::function<EFI_STATUS(PERFORMANCE_EX_PROTOCOL *)> Outer;
  std::function<std::vector<EFI_STATUS>(PERFORMANCE_EX_PROTOCOL *)> Inner;
  std::vector<std::pair<std::string, bool>> Records;
};

EFI_STATUS StartOf(PERFORMANCE_EX_PROTOCOL *Ex, const CHAR8 *Token) {
  return Ex->StartGaugeEx(kHandle, Token, "M", 0, 0);
}
EFI_STATUS EndOf(PERFORMANCE_EX_PROTOCOL *Ex, const CHAR8 *Token) { return Ex->EndGaugeEx(kHandle, Token, "M", 0, 0); }

const INTERRUPT_CASE kInterruptCases[] = {
    {"a start interrupted by a start",
     true,
     nullptr,
     [](auto *Ex) { return StartOf(Ex, "Outer"); },
     [](auto *Ex) { return std::vector{StartOf(Ex, "Inner")}; },
     {{"Outer", false}, {"Inner", false}}},
    {"a start interrupted by a start and an end of the same values",
     true,
     nullptr,
     [](auto *Ex) { return StartOf(Ex, "T"); },
     [](auto *Ex) {
       return std::vector{StartOf(Ex, "T"), EndOf(Ex, "T")};
     },
     {{"T", false}, {"T", true}}},
    {"an end interrupted by an identical end",
     true,
     [](auto *Ex) {
       StartOf(Ex, "T");
       StartOf(Ex, "T");
     },
     [](auto *Ex) { return EndOf(Ex, "T"); },
     [](auto *Ex) { return std::vector{EndOf(Ex, "T")}; },
     {{"T", true}, {"T", true}}},
    // What the guard is for: where nothing holds the notification back, the interrupting start
    // takes the slot the interrupted one claimed, and one start that answered success is lost.
    {"without a guard a start interrupted by a start loses one",
     false,
     nullptr,
     [](auto *Ex) { return StartOf(Ex, "Outer"); },
     [](auto *Ex) { return std::vector{StartOf(Ex, "Inner")}; },
     {{"Outer", false}}},
};

void PrintTo(const INTERRUPT_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class RecorderInterruptRows : public RecorderInterrupt, public ::testing::WithParamInterface<INTERRUPT_CASE> {};

TEST_P(RecorderInterruptRows, LeavesTheLogAsTheRowSays) {
  const INTERRUPT_CASE &Case = GetParam();
  Host.HoldInterruptsBack(Case.HeldBack);
  if (Case.Before) {
    Case.Before(Ex);
  }
  std::vector<EFI_STATUS> InnerStatus;
  Inner = [&] { InnerStatus = Case.Inner(Ex); };
  TickAtNextCounterRead();
  EXPECT_EQ(Case.Outer(Ex), EFI_SUCCESS);
  ASSERT_FALSE(InnerStatus.empty()) << "the tick ran";
  for (EFI_STATUS Status : InnerStatus) {
    EXPECT_EQ(Status, EFI_SUCCESS);
  }
  std::vector<std::pair<std::string, bool>> Records;
  for (const GAUGE_DATA_ENTRY_EX &Record : Log()) {
    Records.push_back({Record.Token, Record.EndTimeStamp != 0});
  }
  EXPECT_EQ(Records, Case.Records);
  EXPECT_EQ(TplInNotify, static_cast<EFI_TPL>(TPL_NOTIFY));
  EXPECT_EQ(Host.CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
  EXPECT_EQ(Host.TplFaults(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, RecorderInterruptRows, ::testing::ValuesIn(kInterruptCases), RowName());

// A long run of starts and ends stamped by the counter, with a tick on every third counter read
// of the main program, each making a start and an end of its own. Every record carries its mark's
// serial number in its token, handle and identifier, so a record made of two marks shows.
struct STORM_CASE {
  const char *Name;
  bool HeldBack;
};

void PrintTo(const STORM_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class RecorderInterruptStorm : public RecorderInterrupt, public ::testing::WithParamInterface<STORM_CASE> {};

TEST_P(RecorderInterruptStorm, EveryStartThatAnsweredSuccessIsInTheLogOnceAndWhole) {
  Host.HoldInterruptsBack(GetParam().HeldBack);
  UINT32 Serial = 0;
  std::vector<UINT32> Accepted;
  auto Mark = [&] {
    const UINT32 Mine = ++Serial;
    const std::string Token = "S" + std::to_string(Mine);
    const auto *Handle = reinterpret_cast<const VOID *>(static_cast<UINTN>(Mine));
    if (Ex->StartGaugeEx(Handle, Token.c_str(), "M", 0, Mine) == EFI_SUCCESS) {
      Accepted.push_back(Mine);
    }
    Ex->EndGaugeEx(Handle, Token.c_str(), "M", 0, Mine);
  };
  Inner = Mark;
  std::size_t Reads = 0;
  Board.OnTimeStampRead([&] {
    if (!InNotify && ++Reads % 3 == 0) {
      Host.Interrupt(Tick);
    }
  });
  const UINTN Capacity = RecorderLogCapacity();
  while (Serial < Capacity * 2 / 3) {
    Mark();
  }
  Board.OnTimeStampRead(nullptr);

  std::map<UINT32, int> Seen;
  std::size_t Mixed = 0;
  std::size_t Open = 0;
  for (const GAUGE_DATA_ENTRY_EX &Record : Log()) {
    unsigned TokenSerial = 0;
    std::sscanf(Record.Token, "S%u", &TokenSerial);
    Mixed += !(Record.Handle == TokenSerial && Record.Identifier == TokenSerial);
    Open += Record.EndTimeStamp == 0;
    Seen[TokenSerial]++;
  }
  std::size_t Lost = 0;
  std::size_t Twice = 0;
  for (UINT32 Mine : Accepted) {
    Lost += Seen[Mine] == 0;
    Twice += Seen[Mine] > 1;
  }
  if (GetParam().HeldBack) {
    EXPECT_EQ(Lost, 0u);
    EXPECT_EQ(Twice, 0u);
    EXPECT_EQ(Mixed, 0u);
    EXPECT_EQ(Open, 0u) << "every end closed its own start";
    EXPECT_EQ(Log().size(), Accepted.size());
    EXPECT_GT(Host.HeldNotifications(), Capacity / 10) << "the ticks landed inside marks";
  } else {
    EXPECT_GT(Lost, 0u) << "the run shows what the guard prevents";
  }
}

const STORM_CASE kStormCases[] = {{"held back", true}, {"held by nothing", false}};
INSTANTIATE_TEST_SUITE_P(Rows, RecorderInterruptStorm, ::testing::ValuesIn(kStormCases), RowName());

// A tick that lands inside a start, at its counter read between the claim and the count, waits
// for the interrupt flag: its notification runs once the start has published its record, as the
// start puts the flag back, before it returns to its caller.
TEST_F(RecorderInterrupt, ATickInsideAMarkIsHeldUntilTheFlagIsBackAndTakenThen) {
  bool Ran = false;
  UINTN RecordsWhenRun = 0;
  Inner = [&] {
    Ran = true;
    RecordsWhenRun = RecorderLogCount();
    EXPECT_EQ(StartOf(Ex, "Inner"), EFI_SUCCESS);
  };
  bool RanAtTick = true;
  Board.OnTimeStampRead([&] {
    Board.OnTimeStampRead(nullptr);
    Host.Interrupt(Tick);
    RanAtTick = Ran;
  });
  EXPECT_EQ(StartOf(Ex, "Outer"), EFI_SUCCESS);
  EXPECT_FALSE(RanAtTick) << "held while the flag is clear";
  EXPECT_TRUE(Ran) << "taken before the start returned";
  EXPECT_EQ(RecordsWhenRun, 1u) << "after the interrupted start published its record";
  EXPECT_EQ(Host.HeldNotifications(), 1u);
  EXPECT_TRUE(Board.InterruptFlag());
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_STREQ(Log()[0].Token, "Outer");
  EXPECT_STREQ(Log()[1].Token, "Inner");
}

// A mark clears the interrupt flag for its claim or its close and gives back the flag and the TPL
// it found, at every TPL a caller may mark from: where interrupts were off already (at
// TPL_HIGH_LEVEL, or turned off by the caller), they stay off.
TEST_F(RecorderInterrupt, AMarkTurnsInterruptsOffInsideAndLeavesThemAsItFoundThem) {
  struct {
    EFI_TPL Level;
    bool CallerTurnsOff;
  } const kCallers[] = {{TPL_APPLICATION, false},
                        {TPL_CALLBACK, false},
                        {TPL_NOTIFY, false},
                        {TPL_HIGH_LEVEL, false},
                        {TPL_APPLICATION, true}};
  std::vector<bool> FlagAtCounter;
  Board.OnTimeStampRead([&] { FlagAtCounter.push_back(Board.InterruptFlag()); });
  for (const auto &Caller : kCallers) {
    const EFI_TPL Old = Host.DoRaiseTpl(Caller.Level);
    const BOOLEAN WereOn = Caller.CallerTurnsOff ? SaveAndDisableInterrupts() : TRUE;
    const bool Flag = Board.InterruptFlag();
    EXPECT_EQ(Flag, Caller.Level < TPL_HIGH_LEVEL && !Caller.CallerTurnsOff);
    FlagAtCounter.clear();
    EXPECT_EQ(Ex->StartGaugeEx(kHandle, "T", "M", 0, 0), EFI_SUCCESS);
    EXPECT_EQ(FlagAtCounter, std::vector<bool>{false}) << "the start stamps after its claim";
    EXPECT_EQ(Board.InterruptFlag(), Flag);
    EXPECT_EQ(Ex->EndGaugeEx(kHandle, "T", "M", 0, 0), EFI_SUCCESS);
    EXPECT_EQ(Board.InterruptFlag(), Flag);
    EXPECT_EQ(Ex->StartGaugeEx(kHandle, "T", "M", 5, 0), EFI_SUCCESS) << "a stamped start";
    EXPECT_EQ(Ex->EndGaugeEx(kHandle, "Unmatched", "M", 6, 0), EFI_NOT_FOUND);
    EXPECT_EQ(Board.InterruptFlag(), Flag);
    EXPECT_EQ(Host.CurrentTpl(), Caller.Level);
    if (Caller.CallerTurnsOff) {
      SetInterruptState(WereOn);
    }
    Host.DoRestoreTpl(Old);
    EXPECT_TRUE(Board.InterruptFlag());
  }
  EXPECT_EQ(Host.TplFaults(), 0u);
}

// Readers take an end stamp of 0 as "never ended": an end at a counter that reads 0 is stored
// one tick later, and a given stamp or a start at 0 stays as it was.
TEST_F(RecorderInterrupt, AnEndWhoseCounterReadsZeroIsStoredAsEnded) {
  ASSERT_EQ(Ex->StartGaugeEx(kHandle, "T", "M", 0xFFFFFFFFFFFFFFFFULL, 0), EFI_SUCCESS);
  Board.SetTimeStampCounter(0, 0);
  ASSERT_EQ(Ex->StartGaugeEx(kHandle, "U", "M", 0, 0), EFI_SUCCESS);
  EXPECT_EQ(Ex->EndGaugeEx(kHandle, "T", "M", 0, 0), EFI_SUCCESS);
  EXPECT_EQ(Ex->EndGaugeEx(kHandle, "U", "M", 0, 0), EFI_SUCCESS);
  const std::vector<GAUGE_DATA_ENTRY_EX> Records = Log();
  ASSERT_EQ(Records.size(), 2u);
  EXPECT_EQ(Records[0].EndTimeStamp, 1u);
  EXPECT_EQ(Records[1].StartTimeStamp, 0u);
  EXPECT_EQ(Records[1].EndTimeStamp, 1u);
  EXPECT_EQ(Ex->EndGaugeEx(kHandle, "T", "M", 0, 0), EFI_NOT_FOUND) << "the record counts as ended";
}

}  // namespace
