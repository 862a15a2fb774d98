// The recorder's sampler on the simulated timers: which source it chooses and what it leaves alone,
// the registers it programs and puts back at ExitBootServices, and its handler's rules (a delivery
// too soon after the last, a late one, a full buffer).
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ZelmoPerformanceSampler.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "DriverBoot.h"
#include "FreshRecorder.h"
#include "PcdFixture.h"
#include "RowName.h"
#include "Simulator/CpuArch.h"
#include "Simulator/InterruptTimers.h"

namespace {

// The model's own copies of what the sampler must use.
const EFI_GUID kSamplerGuid = {0x3C7A51E2, 0x86D4, 0x4F0B, {0xA1, 0x5E, 0x27, 0xC9, 0x40, 0x6B, 0xD3, 0x18}};
// These are offsets from kLocalApicBase. The choice test adds the base and requires that no traced
// access, read or write, falls on any of them; other local APIC registers may still be read.
constexpr std::uint64_t kLocalApicTimerRegisters[] = {0x320, 0x380, 0x390, 0x3E0};

// The memory ranges stop before base plus length, while the port range 0x40 to 0x43 includes both
// ends: those are the 8254's ports, and 0x21 and 0xA1 are the mask registers of the two interrupt
// controllers. An access this filter leaves out is invisible to every check built on TimerTrace,
// so a new timer register outside these ranges has to be added here first.
bool IsTimerAccess(const Sim::Access &Entry) {
  if (Entry.space == Sim::Space::Memory) {
    return (Entry.address >= Sim::kHpetBase && Entry.address < Sim::kHpetBase + Sim::Hpet::kLength) ||
           (Entry.address >= Sim::kIoApicBase && Entry.address < Sim::kIoApicBase + Sim::IoApic::kLength) ||
           (Entry.address >= Sim::kLocalApicBase && Entry.address < Sim::kLocalApicBase + Sim::LocalApic::kLength);
  }
  return Entry.space == Sim::Space::Io &&
         ((Entry.address >= 0x40 && Entry.address <= 0x43) || Entry.address == 0x21 || Entry.address == 0xA1);
}

// A test sets PCDs and the board's state first, then calls Cpu.Install and Load. With the CPU
// protocol already there, the sampler chooses and programs its source inside Load, so a later
// change to the board comes too late for the choice. Calling Load first leaves the sampler waiting
// until Cpu.Install.
class Sampler : public FreshRecorder<::testing::Test> {
 protected:
  // Sets Protocol, which the other helpers dereference, so it has to run before Statistics,
  // Samples or DeliverAt. ASSERT_EQ leaves only this function when it fails, with Protocol still
  // null. If no handle carries the protocol, at(0) throws and the test fails there.
  void Load() {
    ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
    Protocol = static_cast<ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *>(
        Host.InterfaceOn(Host.HandlesWith(kSamplerGuid).at(0), kSamplerGuid));
  }

  // Each call asks the driver again and returns a copy, so a result kept in a variable does not
  // follow later deliveries or the stop at ExitBootServices.
  ZELMO_SAMPLER_STATISTICS Statistics() {
    ZELMO_SAMPLER_STATISTICS Result{};
    EXPECT_EQ(Protocol->GetStatistics(Protocol, &Result), EFI_SUCCESS);
    return Result;
  }

  // Copies the samples out of the driver's buffer. With nothing collected, the null pointer and a
  // count of 0 make an empty vector, but the call itself must still succeed.
  std::vector<ZELMO_SAMPLE> Samples() {
    const ZELMO_SAMPLE *Buffer = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(Protocol->GetSamples(Protocol, &Buffer, &Count), EFI_SUCCESS);
    return {Buffer, Buffer + Count};
  }

  std::vector<Sim::Access> TimerTrace() const {
    std::vector<Sim::Access> Timers;
    for (const auto &Entry : Board.Trace()) {
      if (IsTimerAccess(Entry)) {
        Timers.push_back(Entry);
      }
    }
    return Timers;
  }

  // A delivery at counter value When, interrupting Rip.
  void DeliverAt(std::uint64_t When, std::uint64_t Rip) {
    // The counter is set right before the delivery because the tests compare a sample's TimeStamp
    // with When exactly. The vector is asked of the driver, so the helper works for whichever one
    // it obtained.
    Board.SetTimeStampCounter(When, 0);
    ASSERT_TRUE(Cpu.Deliver(static_cast<std::uint32_t>(Statistics().Vector), Rip));
  }

  // The map key is fetched at the moment of the call, since ExitBootServices refuses a key that a
  // later allocation has made stale.
  EFI_STATUS ExitBootServices() { return gBS->ExitBootServices(gImageHandle, Host.MapKey()); }

  FreshBoot Boot;
  PcdGuard Values;
  Sim::TimerBoard Board;
  Sim::Firmware Host;
  Sim::CpuArch Cpu;
  ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *Protocol = nullptr;
};

// One platform and the choice it must lead to. Vector is 0 exactly in the rows whose Pin is -1.
struct CHOICE_CASE {
  const char *Name;
  std::function<void(Sim::TimerBoard &, Sim::CpuArch &)> Platform;
  UINT64 Source;
  UINT64 Vector;
  int Pin;  // where the vector is routed; -1: nothing routed
};

// Sets the interrupt enable on every comparator, which is what marks it as in use. They stay
// capable of periodic mode, so that lack cannot be why they are passed over. The unnamed second
// parameter gives the function the signature of Platform, so rows can name it directly.
void HpetComparatorsInUse(Sim::TimerBoard &Board, Sim::CpuArch &) {
  for (int Timer = 0; Timer < Sim::Hpet::kTimers; Timer++) {
    Board.Hpet.SetTimerConfiguration(Timer, Sim::Hpet::kPeriodicCapable | Sim::Hpet::kInterruptEnable);
  }
}

// Together the rows fix the order of preference: a free HPET comparator, then the 8254 on pin 2,
// then nothing; vectors are tried from 0xFE downwards. The HPET states its tick in femtoseconds,
// so 100000000 is 100 ns and the row with 100000001 is just past the limit.
const CHOICE_CASE kChoiceCases[] = {
    {"hpet free: its first comparator to the highest pin", [](Sim::TimerBoard &, Sim::CpuArch &) {},
     ZELMO_SAMPLER_SOURCE_HPET, 0xFE, 23},
    {"hpet comparator 0 in use: comparator 1",
     [](Sim::TimerBoard &Board, Sim::CpuArch &) {
       Board.Hpet.SetTimerConfiguration(0, Sim::Hpet::kPeriodicCapable | Sim::Hpet::kInterruptEnable);
     },
     ZELMO_SAMPLER_SOURCE_HPET, 0xFE, 23},
    {"hpet's high pins taken: pin 8",
     [](Sim::TimerBoard &Board, Sim::CpuArch &) {
       // An entry of 0x30 has the mask bit, 0x10000, clear, so the pin counts as taken. Timer 0's
       // pin mask, 0x00FF0104 in the trace further down, allows pins 2, 8 and 16 to 23. With 16 to
       // 23 gone, the highest one left is 8.
       for (int Pin = 16; Pin < 24; Pin++) {
         Board.IoApic.SetEntry(Pin, 0x30);
       }
     },
     ZELMO_SAMPLER_SOURCE_HPET, 0xFE, 8},
    {"hpet in use: the 8254", HpetComparatorsInUse, ZELMO_SAMPLER_SOURCE_8254, 0xFE, 2},
    {"no hpet: the 8254",
     [](Sim::TimerBoard &Board, Sim::CpuArch &) { Board.Hpet.SetCapabilities(0xFFFFFFFF, 0xFFFFFFFF); },
     ZELMO_SAMPLER_SOURCE_8254, 0xFE, 2},
    {"hpet with a tick past 100 ns: the 8254",
     [](Sim::TimerBoard &Board, Sim::CpuArch &) { Board.Hpet.SetCapabilities(0x8086A201, 100000001); },
     ZELMO_SAMPLER_SOURCE_8254, 0xFE, 2},
    {"both in use: none",
     [](Sim::TimerBoard &Board, Sim::CpuArch &Cpu) {
       HpetComparatorsInUse(Board, Cpu);
       // 0xFE leaves only bit 0 clear, so the 8254's line is open at the master interrupt
       // controller: the firmware is using that timer and the sampler must not take it.
       Board.MasterPic.SetMask(0xFE);
     },
     ZELMO_SAMPLER_SOURCE_NONE, 0, -1},
    {"hpet in use, the 8254's pin open at the io apic: none",
     [](Sim::TimerBoard &Board, Sim::CpuArch &Cpu) {
       HpetComparatorsInUse(Board, Cpu);
       // The same refusal reached by the other route: the interrupt controller's mask is left
       // alone, and the unmasked entry on pin 2 alone shows that the 8254 is in use.
       Board.IoApic.SetEntry(2, 0x30);
     },
     ZELMO_SAMPLER_SOURCE_NONE, 0, -1},
    {"a vector already taken: the next below", [](Sim::TimerBoard &, Sim::CpuArch &Cpu) { Cpu.Take(0xFE); },
     ZELMO_SAMPLER_SOURCE_HPET, 0xFD, 23},
    {"no vector free: nothing programmed",
     [](Sim::TimerBoard &, Sim::CpuArch &Cpu) {
       // Vectors below 0x20 belong to processor exceptions, so taking 0x20 to 0xFF leaves no
       // vector to fall back on.
       for (std::uint32_t Vector = 0x20; Vector < 0x100; Vector++) {
         Cpu.Take(Vector);
       }
     },
     ZELMO_SAMPLER_SOURCE_NO_VECTOR, 0, -1},
};

class SamplerChoice : public Sampler, public ::testing::WithParamInterface<CHOICE_CASE> {};

TEST_P(SamplerChoice, TakesTheFirstFreeSourceAndTouchesNothingElse) {
  const CHOICE_CASE &Case = GetParam();
  // Has to come before Load, because the choice is made from the state the board is in at that
  // moment.
  Case.Platform(Board, Cpu);
  Cpu.Install(Host);
  Load();
  const ZELMO_SAMPLER_STATISTICS Found = Statistics();
  EXPECT_EQ(Found.Source, Case.Source);
  EXPECT_EQ(Found.Vector, Case.Vector);
  // The configured rate is reported in every row, including those where no source was started.
  EXPECT_EQ(Found.RateHz, PcdGet(PcdPerformanceSamplerRateHz));
  for (const auto &Entry : TimerTrace()) {
    for (std::uint64_t Register : kLocalApicTimerRegisters) {
      EXPECT_NE(Entry.address, Sim::kLocalApicBase + Register) << "the firmware's tick is never touched";
    }
  }
  if (Case.Pin < 0) {
    // Nothing programmed: the only writes select an I/O APIC register, and the last puts its index back.
    std::vector<Sim::Access> Writes;
    for (const auto &Entry : TimerTrace()) {
      if (Entry.op == Sim::Op::Write) {
        Writes.push_back(Entry);
      }
    }
    for (const auto &Entry : Writes) {
      // The base address is the I/O APIC's index register. Changing a routing entry takes a write
      // at base + 0x10, so this fails on such a write as well as on any write to the HPET, the
      // 8254 or the interrupt masks.
      EXPECT_EQ(Entry.address, Sim::kIoApicBase) << Entry;
    }
    EXPECT_EQ(Board.IoApic.Index(), 0u);
    EXPECT_EQ(Found.StartTimeStamp, 0u);
    EXPECT_EQ(Found.Capacity, 0u);
    // In the no-vector row the platform itself took 0xFE, so a handler must still be there; in the
    // other rows of this branch the vector must have none.
    EXPECT_EQ(Cpu.Handler(0xFE) == nullptr, Case.Source != ZELMO_SAMPLER_SOURCE_NO_VECTOR);
    // Only the no-vector row is held to an empty allocation list. For a source of NONE the
    // condition is true whatever the list holds.
    EXPECT_TRUE(Host.PageAllocations().empty() || Case.Source == ZELMO_SAMPLER_SOURCE_NONE);
    return;
  }
  EXPECT_EQ(Board.IoApic.Entry(Case.Pin), Case.Vector) << "unmasked, edge, to local APIC 0";
  EXPECT_NE(Cpu.Handler(static_cast<std::uint32_t>(Case.Vector)), nullptr);
  EXPECT_EQ(Found.Capacity, PcdGet(PcdPerformanceSamplerCapacity));
  EXPECT_NE(Found.StartTimeStamp, 0u);
  // The board's counter runs at 1 GHz: a period is measured within the 1 % of the wait's edges.
  const double Period = 1e9 / PcdGet(PcdPerformanceSamplerRateHz);
  // At 1000 Hz, for example, a period is 1000000 counts of the 1 GHz counter, and the measured
  // value may be off by 10000.
  EXPECT_NEAR(static_cast<double>(Found.PeriodTicks), Period, Period / 100);
}

INSTANTIATE_TEST_SUITE_P(Rows, SamplerChoice, ::testing::ValuesIn(kChoiceCases), RowName());

TEST_F(Sampler, ProgramsTheHpetComparatorPeriodicWithTheSourceMaskedUntilTheEnd) {
  Board.Hpet.SetCounterStep(10000);  // the 100 us pass in one read
  Board.Hpet.SetClock(Board, 100000);
  Cpu.Install(Host);
  // Clears what came before, so the list below holds only what Load does.
  Board.ClearTrace();
  Load();
  // There are 100000000 ticks of 10 ns in a second; a rate of 1000 Hz would give 100000 ticks a
  // period.
  const UINT32 Period = static_cast<UINT32>(100000000 / PcdGet(PcdPerformanceSamplerRateHz));  // 10 ns ticks
  // Timer 0's configuration is built from what was read: pin 23 shifted left by 9 is 0x2E00, and
  // the read-only bits are 0x30. Adding periodic mode, 0x08, and the accumulator bit, 0x40, gives
  // 0x2E78. The last write drops the accumulator bit and adds the interrupt enable, 0x04, giving
  // 0x2E3C, so the comparator cannot interrupt before its deadline and period are in place.
  const std::uint64_t H = Sim::kHpetBase;
  // The register number is written at A and its value passes through A + 0x10. A pin's entry takes
  // two registers from 0x10 + 2 * pin, so pin 23 has 0x3E and 0x3F. The high half, with the
  // destination, is written before the low half, with the vector and mask, so the entry is never
  // open with a wrong destination.
  const std::uint64_t A = Sim::kIoApicBase;
  // Order, width and value must all match, reads included, so any change to the driver's sequence
  // of timer accesses has to be repeated here. Everything to be put back is read before the first
  // write that changes a routing entry or the HPET.
  const std::vector<Sim::Access> Expected = {
      // Choosing: the capabilities, the block, timer 0 and its pins; the I/O APIC for pin 23.
      Sim::MemRead(H, 4, 0x8086A201),
      Sim::MemRead(H + 4, 4, 10000000),
      Sim::MemRead(H + 0x10, 4, 0),
      Sim::MemRead(H + 0x100, 4, 0x30),
      Sim::MemRead(H + 0x104, 4, 0x00FF0104),
      Sim::MemRead(A, 4, 0),
      Sim::MemWrite(A, 4, 0x01),
      Sim::MemRead(A + 0x10, 4, 0x00170020),
      Sim::MemWrite(A, 4, 0x3E),
      Sim::MemRead(A + 0x10, 4, 0x10000),
      Sim::MemWrite(A, 4, 0x00),
      // The vector: never the local APIC's spurious one.
      Sim::MemRead(Sim::kLocalApicBase + 0xF0, 4, 0x1FF),
      // What is put back later: the routing entry, the block, the comparator and the counter.
      Sim::MemRead(A, 4, 0),
      Sim::MemWrite(A, 4, 0x3E),
      Sim::MemRead(A + 0x10, 4, 0x10000),
      Sim::MemWrite(A, 4, 0x3F),
      Sim::MemRead(A + 0x10, 4, 0),
      Sim::MemRead(H, 4, 0x8086A201),
      Sim::MemRead(H + 4, 4, 10000000),
      Sim::MemRead(H + 0x10, 4, 0),
      Sim::MemRead(H + 0x100, 4, 0x30),
      Sim::MemRead(H + 0x108, 4, 0xFFFFFFFF),
      Sim::MemRead(H + 0x10C, 4, 0xFFFFFFFF),
      Sim::MemRead(H + 0xF0, 4, 0),
      Sim::MemRead(H + 0xF4, 4, 0),
      // Routed masked to local APIC 0, then the block on and 100 us measured on its counter.
      Sim::MemRead(Sim::kLocalApicBase + 0x20, 4, 0),
      Sim::MemWrite(A, 4, 0x3F),
      Sim::MemWrite(A + 0x10, 4, 0),
      Sim::MemWrite(A, 4, 0x3E),
      Sim::MemWrite(A + 0x10, 4, 0x100FE),
      Sim::MemWrite(H + 0x10, 4, 1),
      Sim::MemRead(H + 0xF0, 4, 0),
      Sim::MemRead(H + 0xF0, 4, 10000),
      // Periodic to pin 23 (the read-only bits written as read): the first deadline through the
      // accumulator, a half a write, then the period.
      Sim::MemRead(H + 0xF4, 4, 0),
      Sim::MemRead(H + 0xF0, 4, 20000),
      Sim::MemWrite(H + 0x100, 4, 0x2E78),
      Sim::MemWrite(H + 0x10C, 4, 0),
      Sim::MemWrite(H + 0x100, 4, 0x2E78),
      Sim::MemWrite(H + 0x108, 4, 20000 + Period),
      Sim::MemWrite(H + 0x10C, 4, 0),
      Sim::MemWrite(H + 0x108, 4, Period),
      Sim::MemWrite(H + 0x100, 4, 0x2E3C),
      // Let through, and the index as found.
      Sim::MemRead(Sim::kLocalApicBase + 0x20, 4, 0),
      Sim::MemWrite(A, 4, 0x3F),
      Sim::MemWrite(A + 0x10, 4, 0),
      Sim::MemWrite(A, 4, 0x3E),
      Sim::MemWrite(A + 0x10, 4, 0xFE),
      Sim::MemWrite(A, 4, 0),
  };
  EXPECT_EQ(TimerTrace(), Expected);
  // 20000 is the counter's value at the last read before programming, so the first interrupt falls
  // one whole period after it.
  EXPECT_EQ(Board.Hpet.Comparator(0), 20000u + Period);
  EXPECT_EQ(Board.Hpet.Period(0), Period);
}

struct RESTORE_CASE {
  const char *Name;
  std::function<void(Sim::TimerBoard &, Sim::CpuArch &)> Platform;
  bool OurExitBootServices;  // false: a firmware FPDT's, so the recorder's wrapper is not there
};

// The values found differ from a reset state on purpose: 0x123456789 and 0xABCD00001234 use both
// 32-bit halves, and the index 0x12 is not 0. Putting back zeros or only a low half would fail.
const RESTORE_CASE kRestoreCases[] = {
    {"hpet found off", [](Sim::TimerBoard &Board, Sim::CpuArch &) { Board.Hpet.SetCounter(0x123456789); }, true},
    {"hpet found running for another's time base",
     [](Sim::TimerBoard &Board, Sim::CpuArch &) {
       Board.Hpet.SetConfiguration(Sim::Hpet::kEnable);
       Board.Hpet.SetComparator(0, 0xABCD00001234);
       Board.IoApic.SetIndex(0x12);
     },
     true},
    {"the 8254", HpetComparatorsInUse, true},
    {"hpet, stopped at the end of boot services without our wrapper", [](Sim::TimerBoard &, Sim::CpuArch &) {}, false},
};

class SamplerRestore : public Sampler, public ::testing::WithParamInterface<RESTORE_CASE> {};

TEST_P(SamplerRestore, ExitBootServicesPutsBackEveryRegisterAndTheVector) {
  const RESTORE_CASE &Case = GetParam();
  gPcd.PcdPerformanceRecorderPublishBootTable = Case.OurExitBootServices;
  Case.Platform(Board, Cpu);
  // The defaulted comparison covers every field, so a register added here and filled in by State
  // is checked both for having changed and for having been put back.
  struct STATE {
    std::uint32_t Configuration, Timers[Sim::Hpet::kTimers];
    std::uint64_t Comparators[Sim::Hpet::kTimers], Counter, Entries[Sim::IoApic::kPins];
    std::uint32_t Index;
    std::uint8_t PitMode;
    bool operator==(const STATE &) const = default;
  };
  auto State = [&] {
    STATE Now{};
    Now.Configuration = Board.Hpet.Configuration();
    for (int Timer = 0; Timer < Sim::Hpet::kTimers; Timer++) {
      Now.Timers[Timer] = Board.Hpet.TimerConfiguration(Timer);
      Now.Comparators[Timer] = Board.Hpet.Comparator(Timer);
    }
    // A running counter moves on by itself; a stopped one is found where it stood.
    Now.Counter = (Board.Hpet.Configuration() & Sim::Hpet::kEnable) != 0 ? 0 : Board.Hpet.Counter();
    for (int Pin = 0; Pin < Sim::IoApic::kPins; Pin++) {
      Now.Entries[Pin] = Board.IoApic.Entry(Pin);
    }
    Now.Index = Board.IoApic.Index();
    Now.PitMode = Board.Pit.Mode();
    return Now;
  };
  // Taken after the platform is set up and before the driver loads: this is the state the driver
  // finds.
  const STATE Found = State();
  Cpu.Install(Host);
  Load();
  const UINT64 Vector = Statistics().Vector;
  // A vector of 0 would mean that no source was started, and there would be nothing to put back.
  ASSERT_NE(Vector, 0u);
  // Shows that the sampler did change a register; without this the comparison after
  // ExitBootServices could hold for a driver that did nothing.
  ASSERT_NE(State(), Found);
  DeliverAt(0x900000, 0x1000);
  ASSERT_EQ(ExitBootServices(), EFI_SUCCESS);
  EXPECT_EQ(State(), Found);
  EXPECT_EQ(Cpu.Handler(static_cast<std::uint32_t>(Vector)), nullptr) << "the vector is the firmware's again";
  const ZELMO_SAMPLER_STATISTICS Ended = Statistics();
  EXPECT_NE(Ended.StopTimeStamp, 0u);
  EXPECT_EQ(Ended.Count, 1u) << "the samples stay readable";
}

INSTANTIATE_TEST_SUITE_P(Rows, SamplerRestore, ::testing::ValuesIn(kRestoreCases), RowName());

// A doubled delivery does not move the time the next one is measured from: 0xA002 comes one count
// after 0xA001 and is kept, being P / 4 after 0xA000. A dropped one does move it: 0xA005 is more
// than a period after the last kept sample, yet doubled because it follows 0xA004 by one count.
TEST_F(Sampler, KeepsOneSampleAPeriodAndCountsDoubledLateAndDropped) {
  gPcd.PcdPerformanceSamplerCapacity = 3;
  Cpu.Install(Host);
  Load();
  // The delivery times are built from the measured period, so they stay on the edges of the rules
  // at any rate. With P = 1000000, a gap of 249999 is doubled and one of 250000 is kept.
  const UINT64 P = Statistics().PeriodTicks;
  ASSERT_NE(P, 0u);
  const UINT64 T = 0x10000000;
  struct DELIVERY {
    UINT64 When;
    UINT64 Rip;
  };
  const DELIVERY Deliveries[] = {
      {T, 0xA000},                      // kept
      {T + P / 4 - 1, 0xA001},          // doubled: QEMU's second delivery of one period
      {T + P / 4, 0xA002},              // a quarter period after: kept
      {T + P / 4 + 2 * P, 0xA003},      // late by more than half a period: kept, counted late
      {T + P / 4 + 3 * P, 0xA004},      // the buffer is full: dropped
      {T + P / 4 + 3 * P + 1, 0xA005},  // doubled, even with the buffer full
  };
  for (const auto &Delivery : Deliveries) {
    DeliverAt(Delivery.When, Delivery.Rip);
  }
  const std::vector<ZELMO_SAMPLE> Expected = {{0xA000, T}, {0xA002, T + P / 4}, {0xA003, T + P / 4 + 2 * P}};
  const std::vector<ZELMO_SAMPLE> Kept = Samples();
  // Fatal, so that the loop cannot index past the end of Kept.
  ASSERT_EQ(Kept.size(), Expected.size());
  for (std::size_t Index = 0; Index < Expected.size(); Index++) {
    EXPECT_EQ(Kept[Index].Rip, Expected[Index].Rip) << Index;
    EXPECT_EQ(Kept[Index].TimeStamp, Expected[Index].TimeStamp) << Index;
  }
  const ZELMO_SAMPLER_STATISTICS Counts = Statistics();
  // Kept, doubled and dropped add up to the six deliveries, 3 + 2 + 1. The late one is among the
  // kept.
  EXPECT_EQ(Counts.Count, 3u);
  EXPECT_EQ(Counts.Doubled, 2u);
  EXPECT_EQ(Counts.Late, 1u);
  EXPECT_EQ(Counts.Dropped, 1u);
  // Deliveries that leave no sample need their end of interrupt too; without it the local APIC
  // would hold back further interrupts of the same or lower priority.
  EXPECT_EQ(Board.LocalApic.EndsOfInterrupt(), std::size(Deliveries)) << "every delivery ends at the local APIC";
}

TEST_F(Sampler, StartsWhenTheCpuProtocolArrives) {
  Load();
  EXPECT_EQ(Statistics().Source, static_cast<UINT64>(ZELMO_SAMPLER_SOURCE_WAITING));
  EXPECT_TRUE(TimerTrace().empty()) << "nothing of the timers is read before";
  // Nothing is called on the driver between this and the next check, so the arrival of the
  // protocol alone must start the sampler.
  Cpu.Install(Host);
  EXPECT_EQ(Statistics().Source, static_cast<UINT64>(ZELMO_SAMPLER_SOURCE_HPET));
}

// The protocol is still installed at rate 0, and GetSamples succeeds with an empty list.
TEST_F(Sampler, RateZeroTouchesNoTimerAndNoVector) {
  gPcd.PcdPerformanceSamplerRateHz = 0;
  Cpu.Install(Host);
  Load();
  EXPECT_EQ(Statistics().Source, static_cast<UINT64>(ZELMO_SAMPLER_SOURCE_OFF));
  EXPECT_TRUE(TimerTrace().empty());
  EXPECT_EQ(Cpu.Registrations(), 0u);
  EXPECT_TRUE(Samples().empty());
}

// With the HPET in use the 8254 is chosen, and only measuring shows that it stands still. By then
// the pin, the timer's mode, the vector and the buffer may all have been taken, so each is checked
// for being given back.
TEST_F(Sampler, ASourceThatDoesNotCountIsPutBackAndReportedNone) {
  HpetComparatorsInUse(Board, Cpu);
  Board.Pit.Stop();
  Cpu.Install(Host);
  Load();
  const ZELMO_SAMPLER_STATISTICS Found = Statistics();
  EXPECT_EQ(Found.Source, static_cast<UINT64>(ZELMO_SAMPLER_SOURCE_NONE));
  EXPECT_EQ(Found.Vector, 0u);
  EXPECT_EQ(Board.IoApic.Entry(2), Sim::IoApic::kMasked);
  EXPECT_EQ(Board.Pit.Mode(), 0x36);
  EXPECT_EQ(Cpu.Handler(0xFE), nullptr);
  // The sample buffer is the last allocation, after any pages for the boot table.
  EXPECT_TRUE(Host.PageAllocations().back().Freed);
}

// A failed allocation must leave no handler, no running HPET and no open pin behind.
TEST_F(Sampler, NoMemoryForTheBufferProgramsNothing) {
  Cpu.Install(Host);
  Host.FailNext(Sim::Service::AllocatePages, EFI_OUT_OF_RESOURCES);
  gPcd.PcdPerformanceRecorderPublishBootTable = FALSE;  // its table's pages come first otherwise
  Load();
  EXPECT_EQ(Statistics().Source, static_cast<UINT64>(ZELMO_SAMPLER_SOURCE_NO_MEMORY));
  EXPECT_EQ(Cpu.Handler(0xFE), nullptr);
  EXPECT_EQ(Board.Hpet.Configuration(), 0u);
  EXPECT_EQ(Board.IoApic.Entry(23), Sim::IoApic::kMasked);
}

// Loaded without the CPU protocol, so the argument checks must hold while the sampler is still
// waiting. Each call passes a single null pointer, which makes that pointer the reason for the
// refusal.
TEST_F(Sampler, MembersRefuseNullPointers) {
  Load();
  const ZELMO_SAMPLE *Buffer = nullptr;
  const ZELMO_SAMPLED_IMAGE *Images = nullptr;
  UINTN Count = 0;
  EXPECT_EQ(Protocol->GetStatistics(Protocol, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->GetSamples(Protocol, nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->GetSamples(Protocol, &Buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->GetImages(Protocol, nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->GetImages(Protocol, &Images, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->Revision, 1u);
}

}  // namespace
