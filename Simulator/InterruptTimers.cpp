/*
 * Models the HPET, I/O APIC, local APIC and 8254 timer as register blocks, and a board that claims
 * their address ranges so that accesses arrive as offsets. Time advances on access: reading the
 * low half of the HPET's running counter, or latching the 8254's count, moves it by a step and
 * then calls Elapse. Offsets without a modelled register read as 0, or as all ones on the 8254,
 * and writes to them are dropped.
 */
#include "InterruptTimers.h"

namespace Sim {

namespace {
constexpr std::uint32_t kVendorIntel = 0x8086;
constexpr std::uint32_t kTickFemtoseconds = 10000000;  // 10 ns
constexpr std::uint64_t kTimerBlock = 0x100;
constexpr std::uint64_t kTimerStride = 0x20;
// The timer configuration's bits that software can change; the others say what the timer can do.
constexpr std::uint32_t kTimerWritable = 0x7F4E;

// Replaces one 32-bit half and keeps the other: Register 0x100000005 with High and Value 2 becomes
// 0x200000005.
void SetHalf(std::uint64_t &Register, bool High, std::uint64_t Value) {
  const std::uint64_t Half = Value & 0xFFFFFFFF;
  Register = High ? (Register & 0xFFFFFFFF) | Half << 32 : (Register & ~0xFFFFFFFFULL) | Half;
}
}  // namespace

Hpet::Hpet()
    // Revision 1, three timers, a 64-bit counter, legacy routing possible.
    : CapabilitiesLow_(kVendorIntel << 16 | 0x8000 | 0x2000 | (kTimers - 1) << 8 | 0x01),
      CapabilitiesHigh_(kTickFemtoseconds) {
  for (auto &Timer : Timers_) {
    // Bit n allows interrupt input n: here 2, 8 and 16 to 23.
    Timer.Routes = 1U << 2 | 1U << 8 | 0x00FF0000;
  }
}

std::uint64_t Hpet::Read(std::uint64_t Offset, std::uint8_t) {
  switch (Offset) {
    case 0x000:
      return CapabilitiesLow_;
    case 0x004:
      return CapabilitiesHigh_;
    case 0x010:
      return Configuration_;
    case 0x0F0: {
      // The caller gets the count from before the step. A high half read next belongs to the
      // advanced counter, so a carry between the two reads shows up in it.
      const std::uint64_t Value = Counter_;
      if ((Configuration_ & kEnable) != 0) {
        Counter_ += CounterStep_;
      }
      Elapse();
      return Value & 0xFFFFFFFF;
    }
    case 0x0F4:
      return Counter_ >> 32;
    default:
      break;
  }
  if (Offset < kTimerBlock || Offset >= kTimerBlock + kTimers * kTimerStride) {
    return 0;
  }
  // Offset 0x128 is timer 1, register 0x8. The range check above keeps the index below kTimers.
  const TIMER &Timer = Timers_[(Offset - kTimerBlock) / kTimerStride];
  switch ((Offset - kTimerBlock) % kTimerStride) {
    case 0x0:
      return Timer.Configuration;
    case 0x4:
      return Timer.Routes;
    case 0x8:
      return Timer.Comparator & 0xFFFFFFFF;
    case 0xC:
      return Timer.Comparator >> 32;
    default:
      return 0;
  }
}

void Hpet::Write(std::uint64_t Offset, std::uint8_t, std::uint64_t Value) {
  if (Offset == 0x010) {
    Configuration_ = static_cast<std::uint32_t>(Value) & (kEnable | kLegacyRouting);
    return;
  }
  if (Offset == 0x0F0 || Offset == 0x0F4) {
    if ((Configuration_ & kEnable) == 0) {  // writable only while the counter stands
      SetHalf(Counter_, Offset == 0x0F4, Value);
    }
    return;
  }
  if (Offset < kTimerBlock || Offset >= kTimerBlock + kTimers * kTimerStride) {
    return;
  }
  TIMER &Timer = Timers_[(Offset - kTimerBlock) / kTimerStride];
  const std::uint64_t Register = (Offset - kTimerBlock) % kTimerStride;
  if (Register == 0x0) {
    Timer.Configuration =
        (Timer.Configuration & ~kTimerWritable) | (static_cast<std::uint32_t>(Value) & kTimerWritable);
  } else if (Register == 0x8 || Register == 0xC) {
    const bool High = Register == 0xC;
    // A periodic timer takes a write into its comparator only while kSetAccumulator is set, and
    // any comparator write clears that bit. So the first write after setting it gives the first
    // expiry, and a second one changes the period alone.
    if ((Timer.Configuration & kPeriodic) == 0 || (Timer.Configuration & kSetAccumulator) != 0) {
      SetHalf(Timer.Comparator, High, Value);
    }
    SetHalf(Timer.Period, High, Value);
    Timer.Configuration &= ~kSetAccumulator;
  }
}

IoApic::IoApic() { Entries_.fill(kMasked); }

std::uint64_t IoApic::Read(std::uint64_t Offset, std::uint8_t) {
  if (Offset == 0x00) {
    return Index_;
  }
  if (Offset != 0x10) {
    return 0;
  }
  if (Index_ == 0x01) {
    return (kPins - 1) << 16 | 0x20;  // the last entry, version 0x20
  }
  if (Index_ >= 0x10 && Index_ < 0x10 + 2 * kPins) {
    // Each entry spans two indexes, the even one for its low half: index 0x13 is the high half of
    // entry 1.
    const std::uint64_t Entry = Entries_[(Index_ - 0x10) / 2];
    return (Index_ % 2 == 0 ? Entry : Entry >> 32) & 0xFFFFFFFF;
  }
  return 0;
}

void IoApic::Write(std::uint64_t Offset, std::uint8_t, std::uint64_t Value) {
  if (Offset == 0x00) {
    Index_ = static_cast<std::uint32_t>(Value) & 0xFF;
  } else if (Offset == 0x10 && Index_ >= 0x10 && Index_ < 0x10 + 2 * kPins) {
    SetHalf(Entries_[(Index_ - 0x10) / 2], Index_ % 2 == 1, Value);
  }
}

std::uint64_t LocalApic::Read(std::uint64_t Offset, std::uint8_t) {
  if (Offset == 0x20) {
    return static_cast<std::uint64_t>(Id_) << 24;
  }
  return Offset == 0xF0 ? Spurious_ : 0;
}

void LocalApic::Write(std::uint64_t Offset, std::uint8_t, std::uint64_t) {
  if (Offset == kEndOfInterrupt) {
    // The value written doesn't matter; each write counts as one end of interrupt.
    EndsOfInterrupt_++;
  }
}

std::uint64_t Pit8254::Read(std::uint64_t Offset, std::uint8_t) {
  if (Offset != 0) {
    return AllOnes(1);
  }
  // Latched bytes go out first, in order. Once they are used up, reads give the low byte of the
  // count without moving it.
  if (OutputRead_ < OutputCount_) {
    return Output_[OutputRead_++];
  }
  return Count_ & 0xFF;
}

void Pit8254::Write(std::uint64_t Offset, std::uint8_t, std::uint64_t Value) {
  const std::uint8_t Byte = static_cast<std::uint8_t>(Value);
  if (Offset == 3) {
    const std::uint8_t Select = Byte >> 6;
    if (Select == 3) {  // read back: bit 5 clear latches the count, bit 4 clear the status
      if ((Byte & 0x02) == 0) {
        return;  // not channel 0
      }
      OutputCount_ = 0;
      OutputRead_ = 0;
      if ((Byte & 0x10) == 0) {
        // Status goes ahead of the count when both are latched. Unlike the plain latch command
        // below, read back doesn't step the count.
        Output_[OutputCount_++] = static_cast<std::uint8_t>(0x80 | Control_);
      }
      if ((Byte & 0x20) == 0) {
        Output_[OutputCount_++] = static_cast<std::uint8_t>(Count_);
        Output_[OutputCount_++] = static_cast<std::uint8_t>(Count_ >> 8);
      }
    } else if (Select == 0 && (Byte & 0x30) == 0) {  // latch channel 0's count
      // Wraps through the reload value and never lands on 0: with a reload of 0x10000 and a step
      // of 10, a count of 5 becomes 65531, and a count of 10 becomes 0x10000, whose latched bytes
      // are both 0.
      Count_ = Count_ > CountStep_ ? Count_ - CountStep_ : Count_ + Reload_ - CountStep_;
      Elapse();
      OutputCount_ = 2;
      OutputRead_ = 0;
      Output_[0] = static_cast<std::uint8_t>(Count_);
      Output_[1] = static_cast<std::uint8_t>(Count_ >> 8);
    } else if (Select == 0) {
      Control_ = Byte & 0x3F;
      LowWritten_ = false;
    }
    return;
  }
  if (Offset != 0) {
    return;
  }
  const std::uint8_t Access = (Control_ >> 4) & 0x3;
  std::uint32_t Reload = 0;
  // In low-then-high access the first byte is only held, and the old count stays until the second
  // arrives: 0x9C then 0x2E loads 0x2E9C.
  if (Access == 3 && !LowWritten_) {
    PendingLow_ = Byte;
    LowWritten_ = true;
    return;
  }
  Reload = Access == 3   ? PendingLow_ | static_cast<std::uint32_t>(Byte) << 8
           : Access == 2 ? static_cast<std::uint32_t>(Byte) << 8
                         : Byte;
  LowWritten_ = false;
  // A written 0 stands for 65536, the longest count 16 bits can ask for.
  Reload_ = Reload == 0 ? 0x10000 : Reload;
  Count_ = Reload_;
}

TimerBoard::TimerBoard() {
  // Inside the class Hpet names the member, so the type's constants need the Sim:: prefix.
  Memory.Claim(kHpetBase, Sim::Hpet::kLength, Hpet);
  Memory.Claim(kIoApicBase, Sim::IoApic::kLength, IoApic);
  Memory.Claim(kLocalApicBase, Sim::LocalApic::kLength, LocalApic);
  Io.Claim(Pit8254::kBase, Pit8254::kLength, Pit);
  Io.Claim(0x21, 1, MasterPic);
  Io.Claim(0xA1, 1, SlavePic);
  Hpet.SetClock(*this, 1000);
  Pit.SetClock(*this, 8381);
}

}  // namespace Sim
