// The PC's interrupt timers and controllers at register level, as firmware finds them on q35: the
// HPET block, the 8254's channel 0, the 8259s' masks, the I/O APIC and the few local APIC
// registers outside its timer. Their registers are defined here from the hardware's behaviour,
// never from the libraries' headers: these models are the oracle the sampler is checked against.
#ifndef SIMULATOR_INTERRUPT_TIMERS_H_
#define SIMULATOR_INTERRUPT_TIMERS_H_

#include <array>
#include <cstdint>

#include "Board.h"

namespace Sim {

inline constexpr std::uint64_t kHpetBase = 0xFED00000;
inline constexpr std::uint64_t kIoApicBase = 0xFEC00000;
inline constexpr std::uint64_t kLocalApicBase = 0xFEE00000;

// A timer whose count, read, lets time pass on the board: Ticks of the board's time-stamp counter
// at each read.
class ClockedTimer {
 public:
  void SetClock(Board &Clock, std::uint64_t Ticks) {
    Clock_ = &Clock;
    ClockTicksPerRead_ = Ticks;
  }

 protected:
  void Elapse() {
    if (Clock_ != nullptr) {
      Clock_->AdvanceTimeStampCounter(ClockTicksPerRead_);
    }
  }

 private:
  Board *Clock_ = nullptr;
  std::uint64_t ClockTicksPerRead_ = 0;
};

// An HPET block of three 64-bit timers with a 10 ns tick, reached in 32-bit halves. The main
// counter moves on by CounterStep at each read while the block is enabled, as time passes between
// two reads. A comparator write in periodic mode sets the period, unless the accumulator bit is
// set (then both, and the bit clears); in one-shot mode it sets the comparator.
class Hpet : public Device, public ClockedTimer {
 public:
  static constexpr std::uint64_t kLength = 0x400;
  static constexpr std::uint32_t kEnable = 0x1;
  static constexpr std::uint32_t kLegacyRouting = 0x2;
  static constexpr std::uint32_t kInterruptEnable = 0x4;
  static constexpr std::uint32_t kPeriodic = 0x8;
  static constexpr std::uint32_t kPeriodicCapable = 0x10;
  static constexpr std::uint32_t kSetAccumulator = 0x40;
  static constexpr int kTimers = 3;

  Hpet();
  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override;
  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override;

  // The pins each timer's interrupt can reach: 2, 8 and 16-23 for timer 0, as QEMU has them.
  void SetRoutes(int Timer, std::uint32_t Pins) { Timers_[Timer].Routes = Pins; }
  // A firmware's own use of the block, set as it left it.
  void SetConfiguration(std::uint32_t Value) { Configuration_ = Value; }
  void SetTimerConfiguration(int Timer, std::uint32_t Value) { Timers_[Timer].Configuration = Value; }
  void SetComparator(int Timer, std::uint64_t Value) { Timers_[Timer].Comparator = Value; }
  void SetCounter(std::uint64_t Value) { Counter_ = Value; }
  // Where the capabilities say there is no HPET: all ones, as an empty address reads.
  void SetCapabilities(std::uint32_t Low, std::uint32_t High) {
    CapabilitiesLow_ = Low;
    CapabilitiesHigh_ = High;
  }
  void SetCounterStep(std::uint64_t Step) { CounterStep_ = Step; }

  std::uint32_t Configuration() const { return Configuration_; }
  std::uint32_t TimerConfiguration(int Timer) const { return Timers_[Timer].Configuration; }
  std::uint64_t Comparator(int Timer) const { return Timers_[Timer].Comparator; }
  std::uint64_t Period(int Timer) const { return Timers_[Timer].Period; }
  std::uint64_t Counter() const { return Counter_; }

 private:
  struct TIMER {
    std::uint32_t Configuration = kPeriodicCapable | 0x20;  // periodic-capable, 64 bits
    std::uint32_t Routes = 0;
    std::uint64_t Comparator = ~0ULL;
    std::uint64_t Period = 0;
  };
  std::uint32_t CapabilitiesLow_;
  std::uint32_t CapabilitiesHigh_;
  std::uint32_t Configuration_ = 0;
  std::uint64_t Counter_ = 0;
  std::uint64_t CounterStep_ = 100;
  std::array<TIMER, kTimers> Timers_{};
};

// The I/O APIC: an index register, a window onto the register it selects, 24 redirection entries
// that start masked.
class IoApic : public Device {
 public:
  static constexpr std::uint64_t kLength = 0x20;
  static constexpr int kPins = 24;
  static constexpr std::uint32_t kMasked = 0x10000;

  IoApic();
  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override;
  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override;

  std::uint64_t Entry(int Pin) const { return Entries_[Pin]; }
  void SetEntry(int Pin, std::uint64_t Value) { Entries_[Pin] = Value; }
  std::uint32_t Index() const { return Index_; }
  void SetIndex(std::uint32_t Value) { Index_ = Value; }

 private:
  std::uint32_t Index_ = 0;
  std::array<std::uint64_t, kPins> Entries_{};
};

// The local APIC's ID (0), its spurious-interrupt vector register (enabled, vector 0xFF) and its
// end of interrupt, which counts the writes. Every other register reads 0 and ignores writes.
class LocalApic : public Device {
 public:
  static constexpr std::uint64_t kLength = 0x1000;
  static constexpr std::uint64_t kEndOfInterrupt = 0xB0;

  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override;
  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override;
  std::size_t EndsOfInterrupt() const { return EndsOfInterrupt_; }
  void SetId(std::uint32_t Id) { Id_ = Id; }

 private:
  std::uint32_t Id_ = 0;
  std::uint32_t Spurious_ = 0x1FF;
  std::size_t EndsOfInterrupt_ = 0;
};

// The 8254's channel 0 at 0x40 with its control port at 0x43: control words, the count latch and
// the read-back of its status. Its count runs down by CountStep at each latch, from the reload
// written (0 is 65536), once a mode and its count are written.
class Pit8254 : public Device, public ClockedTimer {
 public:
  static constexpr std::uint64_t kBase = 0x40;
  static constexpr std::uint64_t kLength = 4;

  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override;
  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override;

  // The control word's low six bits (access, mode, BCD) and the reload, as programmed.
  std::uint8_t Mode() const { return Control_ & 0x3F; }
  std::uint32_t Reload() const { return Reload_; }
  void SetCountStep(std::uint32_t Step) { CountStep_ = Step; }
  // A channel that does not count, as an absent one.
  void Stop() { CountStep_ = 0; }

 private:
  std::uint8_t Control_ = 0x36;  // low then high byte, mode 3, binary: as PC firmware leaves it
  std::uint32_t Reload_ = 0x10000;
  std::uint32_t Count_ = 0x10000;
  std::uint32_t CountStep_ = 10;
  bool LowWritten_ = false;
  std::uint32_t PendingLow_ = 0;
  // What the next reads of port 0x40 return: a status byte, then a latched count's two bytes.
  std::array<std::uint8_t, 3> Output_{};
  int OutputCount_ = 0;
  int OutputRead_ = 0;
};

// An 8259's mask register at its odd port (0x21 the master's, 0xA1 the slave's); both start with
// every line masked.
class Pic8259Mask : public Device {
 public:
  std::uint64_t Read(std::uint64_t, std::uint8_t) override { return Mask_; }
  void Write(std::uint64_t, std::uint8_t, std::uint64_t Value) override { Mask_ = static_cast<std::uint8_t>(Value); }
  std::uint8_t Mask() const { return Mask_; }
  void SetMask(std::uint8_t Mask) { Mask_ = Mask; }

 private:
  std::uint8_t Mask_ = 0xFF;
};

// The timers as OVMF leaves them on q35 when the CPU architectural protocol arrives (../shared
// platform facts): the HPET disabled with no comparator in use, both 8259s masked, every I/O APIC
// entry masked, the 8254 counting in mode 3. Time passes as the timers are read: a microsecond of
// a 1 GHz time-stamp counter at each read of the HPET's counter (100 ticks of 10 ns), 8.38 us at
// each latch of the 8254's (10 ticks at 1.193182 MHz).
class TimerBoard : public Board {
 public:
  TimerBoard();
  Sim::Hpet Hpet;
  Sim::IoApic IoApic;
  Sim::LocalApic LocalApic;
  Pit8254 Pit;
  Pic8259Mask MasterPic;
  Pic8259Mask SlavePic;
};

}  // namespace Sim

#endif  // SIMULATOR_INTERRUPT_TIMERS_H_
