#include "Sampler.h"

#include <Library/BaseLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/RegisterValue.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Register/Hpet.h>
#include <Register/IoApic.h>
#include <Register/LocalApic.h>
#include <Register/Pit8254.h>

#include "ImageRanges.h"

namespace {

// The one seam to the timers' registers: 32-bit memory-mapped accesses at a block's base, each
// register named by its block's enum, and port I/O for the 8254 and the 8259.
template <typename REGISTER>
struct MMIO_BLOCK {
  UINTN Base;
  UINT32 Read(REGISTER Register, UINTN Offset = 0) const { return MmioRead32(Base + Raw(Register) + Offset); }
  VOID Write(REGISTER Register, UINT32 Value, UINTN Offset = 0) const {
    MmioWrite32(Base + Raw(Register) + Offset, Value);
  }
};

UINT8 PortRead(PIT_PORT Port) { return IoRead8(Raw(Port)); }
VOID PortWrite(PIT_PORT Port, UINT8 Value) { IoWrite8(Raw(Port), Value); }

MMIO_BLOCK<HPET_REGISTER> Hpet() { return {static_cast<UINTN>(PcdGet(PcdHpetBaseAddress))}; }
MMIO_BLOCK<LOCAL_APIC_REGISTER> LocalApic() { return {static_cast<UINTN>(PcdGet(PcdCpuLocalApicBaseAddress))}; }
MMIO_BLOCK<IO_APIC_REGISTER> IoApic() { return {static_cast<UINTN>(PcdGet(PcdIoApicBaseAddress))}; }

// Reached only with sampling on; a build with it off still compiles the divisions.
UINT32 RateHz() {
  CONST UINT32 Rate = PcdGet(PcdPerformanceSamplerRateHz);
  return Rate != 0 ? Rate : 1;
}

UINT32 IoApicRead(UINT32 Index) {
  IoApic().Write(IO_APIC_REGISTER::Index, Index);
  return IoApic().Read(IO_APIC_REGISTER::Window);
}
VOID IoApicWrite(UINT32 Index, UINT32 Value) {
  IoApic().Write(IO_APIC_REGISTER::Index, Index);
  IoApic().Write(IO_APIC_REGISTER::Window, Value);
}
UINT32 RedirectionLow(UINT32 Pin) { return Raw(IO_APIC_INDEX::Redirection) + 2 * Pin; }

template <typename BITS>
constexpr BOOLEAN Has(UINT32 Value, BITS Bit) {
  return (Value & Raw(Bit)) != 0;
}

// What a source needs to be put back as found.
struct SAVED {
  UINT32 IoApicIndex;
  UINT32 RedirectionLow;
  UINT32 RedirectionHigh;
  UINT32 HpetConfiguration;
  UINT32 TimerConfiguration;
  UINT32 ComparatorLow;
  UINT32 ComparatorHigh;
  UINT32 CounterLow;
  UINT32 CounterHigh;
  UINT8 PitStatus;
};

struct CHOICE {
  UINT64 Source;  // ZELMO_SAMPLER_SOURCE_HPET, _8254 or _NONE
  UINT32 Timer;   // the HPET comparator
  UINT32 Pin;     // the I/O APIC pin
};

// A source whose count does not move within this many reads is not there: the sampler gives up
// rather than wait for ever.
constexpr UINTN kMostPolls = 1000000;
// The counter's rate is measured over this long against the source's own count, before the
// interrupt is let through: 100 us, about a hundred thousand instructions, once a boot.
constexpr UINT64 kCalibrationFemtoseconds = 100000000000ULL;
constexpr UINT64 kFemtosecondsPerSecond = 1000000000000000ULL;

ZELMO_SAMPLER_STATISTICS mStatistics;
ZELMO_SAMPLE *mSamples;
UINT64 mLastDelivery;
BOOLEAN mRunning;
EFI_CPU_ARCH_PROTOCOL *mCpu;
EFI_EVENT mCpuEvent;
VOID *mCpuRegistration;
EFI_EVENT mExitEvent;
CHOICE mChoice;
SAVED mSaved;
UINT32 mPitReload;

ZELMO_PERFORMANCE_SAMPLER_PROTOCOL mProtocol = {ZELMO_PERFORMANCE_SAMPLER_PROTOCOL_REVISION, SamplerGetStatistics,
                                                SamplerGetSamples, SamplerGetImages};

// The I/O APIC is asked only once a timer looks free, so that a platform whose timers are all in
// use sees nothing but reads; its index is put back after.
class IO_APIC_PINS {
 public:
  ~IO_APIC_PINS() {
    if (Known_) {
      IoApic().Write(IO_APIC_REGISTER::Index, Index_);
    }
  }
  // Whether Pin is there and masked: an I/O APIC that reads all ones has no pin.
  BOOLEAN Free(UINT32 Pin) {
    if (!Known_) {
      Known_ = TRUE;
      Index_ = IoApic().Read(IO_APIC_REGISTER::Index);
      CONST UINT32 Version = IoApicRead(Raw(IO_APIC_INDEX::Version));
      LastPin_ = Version == 0xFFFFFFFF
                     ? 0
                     : (Version & Raw(IO_APIC_VERSION::LastEntry)) >> Raw(IO_APIC_VERSION::LastEntryShift);
      Present_ = Version != 0xFFFFFFFF;
    }
    if (!Present_ || Pin > LastPin_) {
      return FALSE;
    }
    CONST UINT32 Entry = IoApicRead(RedirectionLow(Pin));
    return Entry != 0xFFFFFFFF && Has(Entry, IO_APIC_REDIRECTION::Masked);
  }

 private:
  BOOLEAN Known_ = FALSE;
  BOOLEAN Present_ = FALSE;
  UINT32 Index_ = 0;
  UINT32 LastPin_ = 0;
};

// The HPET at its standard address, where its capabilities register says there is one: a
// revision, a vendor and a tick no longer than the 100 ns that IA-PC HPET allows.
BOOLEAN HpetPresent(UINT32 *TickFemtoseconds, UINT32 *Timers) {
  CONST UINT32 Capabilities = Hpet().Read(HPET_REGISTER::Capabilities);
  CONST UINT32 Tick = Hpet().Read(HPET_REGISTER::CapabilitiesHigh);
  CONST UINT32 Vendor = Capabilities >> Raw(HPET_CAPABILITIES::VendorShift);
  if (Capabilities == 0xFFFFFFFF || (Capabilities & Raw(HPET_CAPABILITIES::Revision)) == 0 || Vendor == 0 ||
      Vendor == 0xFFFF || Tick == 0 || Tick > kHpetLongestTickFemtoseconds) {
    return FALSE;
  }
  *TickFemtoseconds = Tick;
  *Timers = ((Capabilities & Raw(HPET_CAPABILITIES::LastTimer)) >> Raw(HPET_CAPABILITIES::LastTimerShift)) + 1;
  return TRUE;
}

// A comparator whose interrupt is off, that can count periodically, not taken by the legacy
// routing, with a pin it can reach that is masked at the I/O APIC. The highest pin first: the low
// ones are the ISA interrupts.
BOOLEAN ChooseHpet(CHOICE *Choice, IO_APIC_PINS &Pins) {
  UINT32 Tick = 0;
  UINT32 Timers = 0;
  if (!HpetPresent(&Tick, &Timers)) {
    return FALSE;
  }
  CONST UINT32 General = Hpet().Read(HPET_REGISTER::Configuration);
  for (UINT32 Timer = 0; Timer < Timers; Timer++) {
    CONST UINTN Offset = Timer * kHpetTimerStride;
    CONST UINT32 Configuration = Hpet().Read(HPET_REGISTER::Timer0Configuration, Offset);
    if (Has(Configuration, HPET_TIMER_CONFIGURATION::InterruptEnable) ||
        Has(Configuration, HPET_TIMER_CONFIGURATION::FrontSideBus) ||
        !Has(Configuration, HPET_TIMER_CONFIGURATION::PeriodicCapable) ||
        (Has(General, HPET_CONFIGURATION::LegacyRouting) && Timer < 2)) {
      continue;
    }
    CONST UINT32 Routes = Hpet().Read(HPET_REGISTER::Timer0RouteCapability, Offset);
    for (UINT32 Pin = 32; Pin-- > 0;) {
      if ((Routes & (1U << Pin)) != 0 && Pins.Free(Pin)) {
        *Choice = {ZELMO_SAMPLER_SOURCE_HPET, Timer, Pin};
        return TRUE;
      }
    }
  }
  return FALSE;
}

// The 8254's channel 0, where nothing takes its interrupt: masked at the 8259 and at the I/O
// APIC's pin for IRQ0.
BOOLEAN Choose8254(CHOICE *Choice, IO_APIC_PINS &Pins) {
  if (!Has(PortRead(PIT_PORT::MasterPicMask), PIC_MASK::Irq0) || !Pins.Free(kPitIoApicPin)) {
    return FALSE;
  }
  *Choice = {ZELMO_SAMPLER_SOURCE_8254, 0, kPitIoApicPin};
  return TRUE;
}

CHOICE ChooseSource() {
  CHOICE Choice = {ZELMO_SAMPLER_SOURCE_NONE, 0, 0};
  IO_APIC_PINS Pins;
  if (!ChooseHpet(&Choice, Pins)) {
    Choose8254(&Choice, Pins);
  }
  return Choice;
}

// The highest vector the CPU protocol hands out, above the exceptions, never the local APIC's
// spurious vector (its deliveries are no samples).
UINT64 TakeVector() {
  CONST UINT32 Spurious = LocalApic().Read(LOCAL_APIC_REGISTER::SpuriousVector) & Raw(LOCAL_APIC_SPURIOUS::Vector);
  for (UINT32 Vector = 0xFF; Vector >= 0x20; Vector--) {
    if (Vector != Spurious && !EFI_ERROR(mCpu->RegisterInterruptHandler(mCpu, Vector, SamplerInterrupt))) {
      return Vector;
    }
  }
  return 0;
}

// Time-stamp ticks a period takes, measured against Elapsed (source ticks since the first call)
// reaching Wait; 0 where the source does not count.
template <typename ELAPSED>
UINT64 Calibrate(ELAPSED Elapsed, UINT64 Wait, UINT64 PeriodSourceTicks) {
  CONST UINT64 Start = AsmReadTsc();
  for (UINTN Poll = 0; Poll < kMostPolls; Poll++) {
    CONST UINT64 Ticks = Elapsed();
    if (Ticks >= Wait) {
      return (AsmReadTsc() - Start) * PeriodSourceTicks / Ticks;
    }
  }
  return 0;
}

VOID Route(UINT32 Vector, BOOLEAN Masked) {
  CONST UINT32 Destination = LocalApic().Read(LOCAL_APIC_REGISTER::Id) >> Raw(LOCAL_APIC_ID::Shift);
  IoApicWrite(RedirectionLow(mChoice.Pin) + 1, Destination << Raw(IO_APIC_REDIRECTION::DestinationShift));
  // Edge-triggered, active high, fixed delivery to one processor: the handler's only duty to
  // the interrupt controllers is the local APIC's end of interrupt.
  IoApicWrite(RedirectionLow(mChoice.Pin), Vector | (Masked ? Raw(IO_APIC_REDIRECTION::Masked) : 0));
}

VOID SaveRouting() {
  mSaved.IoApicIndex = IoApic().Read(IO_APIC_REGISTER::Index);
  mSaved.RedirectionLow = IoApicRead(RedirectionLow(mChoice.Pin));
  mSaved.RedirectionHigh = IoApicRead(RedirectionLow(mChoice.Pin) + 1);
}

VOID RestoreRouting() {
  // The pin is masked first, so that nothing arrives while the source is put back.
  IoApicWrite(RedirectionLow(mChoice.Pin), mSaved.RedirectionLow);
  IoApicWrite(RedirectionLow(mChoice.Pin) + 1, mSaved.RedirectionHigh);
}

UINT64 StartHpet(UINT32 Vector) {
  CONST UINTN Offset = mChoice.Timer * kHpetTimerStride;
  CONST auto Block = Hpet();
  UINT32 Tick = 0;
  UINT32 Timers = 0;
  HpetPresent(&Tick, &Timers);
  mSaved.HpetConfiguration = Block.Read(HPET_REGISTER::Configuration);
  mSaved.TimerConfiguration = Block.Read(HPET_REGISTER::Timer0Configuration, Offset);
  mSaved.ComparatorLow = Block.Read(HPET_REGISTER::Timer0Comparator, Offset);
  mSaved.ComparatorHigh = Block.Read(HPET_REGISTER::Timer0ComparatorHigh, Offset);
  mSaved.CounterLow = Block.Read(HPET_REGISTER::MainCounter);
  mSaved.CounterHigh = Block.Read(HPET_REGISTER::MainCounterHigh);
  Route(Vector, TRUE);
  if (!Has(mSaved.HpetConfiguration, HPET_CONFIGURATION::Enable)) {
    Block.Write(HPET_REGISTER::Configuration, mSaved.HpetConfiguration | Raw(HPET_CONFIGURATION::Enable));
  }
  CONST UINT64 Period = kFemtosecondsPerSecond / (static_cast<UINT64>(RateHz()) * Tick);
  CONST UINT32 First = Block.Read(HPET_REGISTER::MainCounter);
  CONST UINT64 PeriodTicks =
      Calibrate([&]() -> UINT64 { return static_cast<UINT32>(Block.Read(HPET_REGISTER::MainCounter) - First); },
                kCalibrationFemtoseconds / Tick, Period);
  if (PeriodTicks == 0) {
    return 0;
  }
  // Periodic: the first comparator write with SetAccumulator sets the first deadline, a write
  // without it the period. Each 32-bit half is a write of its own, and each clears SetAccumulator.
  CONST UINT32 Kept = mSaved.TimerConfiguration &
                      ~(Raw(HPET_TIMER_CONFIGURATION::LevelTriggered) | Raw(HPET_TIMER_CONFIGURATION::InterruptEnable) |
                        Raw(HPET_TIMER_CONFIGURATION::Periodic) | Raw(HPET_TIMER_CONFIGURATION::SetAccumulator) |
                        Raw(HPET_TIMER_CONFIGURATION::Force32Bit) | Raw(HPET_TIMER_CONFIGURATION::Route) |
                        Raw(HPET_TIMER_CONFIGURATION::FrontSideBus));
  CONST UINT32 Periodic =
      Kept | Raw(HPET_TIMER_CONFIGURATION::Periodic) | (mChoice.Pin << Raw(HPET_TIMER_CONFIGURATION::RouteShift));
  CONST UINT64 Deadline =
      (static_cast<UINT64>(Block.Read(HPET_REGISTER::MainCounterHigh)) << 32 | Block.Read(HPET_REGISTER::MainCounter)) +
      Period;
  Block.Write(HPET_REGISTER::Timer0Configuration, Periodic | Raw(HPET_TIMER_CONFIGURATION::SetAccumulator), Offset);
  Block.Write(HPET_REGISTER::Timer0ComparatorHigh, static_cast<UINT32>(Deadline >> 32), Offset);
  Block.Write(HPET_REGISTER::Timer0Configuration, Periodic | Raw(HPET_TIMER_CONFIGURATION::SetAccumulator), Offset);
  Block.Write(HPET_REGISTER::Timer0Comparator, static_cast<UINT32>(Deadline), Offset);
  Block.Write(HPET_REGISTER::Timer0ComparatorHigh, static_cast<UINT32>(Period >> 32), Offset);
  Block.Write(HPET_REGISTER::Timer0Comparator, static_cast<UINT32>(Period), Offset);
  Block.Write(HPET_REGISTER::Timer0Configuration, Periodic | Raw(HPET_TIMER_CONFIGURATION::InterruptEnable), Offset);
  return PeriodTicks;
}

VOID StopHpet() {
  CONST UINTN Offset = mChoice.Timer * kHpetTimerStride;
  CONST auto Block = Hpet();
  // One-shot with the interrupt off: each comparator write then sets the comparator itself.
  Block.Write(HPET_REGISTER::Timer0Configuration,
              mSaved.TimerConfiguration &
                  ~(Raw(HPET_TIMER_CONFIGURATION::Periodic) | Raw(HPET_TIMER_CONFIGURATION::InterruptEnable)),
              Offset);
  Block.Write(HPET_REGISTER::Timer0Comparator, mSaved.ComparatorLow, Offset);
  Block.Write(HPET_REGISTER::Timer0ComparatorHigh, mSaved.ComparatorHigh, Offset);
  Block.Write(HPET_REGISTER::Timer0Configuration, mSaved.TimerConfiguration, Offset);
  Block.Write(HPET_REGISTER::Configuration, mSaved.HpetConfiguration);
  // A counter that was stopped is found where it stood: it is writable only while stopped.
  if (!Has(mSaved.HpetConfiguration, HPET_CONFIGURATION::Enable)) {
    Block.Write(HPET_REGISTER::MainCounter, mSaved.CounterLow);
    Block.Write(HPET_REGISTER::MainCounterHigh, mSaved.CounterHigh);
  }
}

// The channel's count, latched so that both bytes are of one moment.
UINT32 PitCount() {
  PortWrite(PIT_PORT::Control, Raw(PIT_CONTROL::LatchChannel0));
  CONST UINT32 Low = PortRead(PIT_PORT::Channel0);
  return Low | static_cast<UINT32>(PortRead(PIT_PORT::Channel0)) << 8;
}

UINT64 Start8254(UINT32 Vector) {
  PortWrite(PIT_PORT::Control, Raw(PIT_CONTROL::ReadBackChannel0Status));
  mSaved.PitStatus = PortRead(PIT_PORT::Channel0);
  Route(Vector, TRUE);
  // The channel counts 16 bits: below about 18 Hz it runs at its slowest.
  CONST UINT32 Asked = (kPitInputHz + RateHz() / 2) / RateHz();
  mPitReload = Asked > 0xFFFF ? 0xFFFF : Asked < 2 ? 2 : Asked;
  PortWrite(PIT_PORT::Control, Raw(PIT_CONTROL::Channel0RateGenerator));
  PortWrite(PIT_PORT::Channel0, static_cast<UINT8>(mPitReload));
  PortWrite(PIT_PORT::Channel0, static_cast<UINT8>(mPitReload >> 8));
  // The count runs down from the reload and starts again: ticks passed are summed a read apart.
  UINT32 Previous = PitCount();
  UINT64 Passed = 0;
  CONST UINT64 Wait = kPitInputHz / 10000 < mPitReload / 2 ? kPitInputHz / 10000 : mPitReload / 2;
  return Calibrate(
      [&]() -> UINT64 {
        CONST UINT32 Count = PitCount();
        Passed += Count <= Previous ? Previous - Count : Previous + mPitReload - Count;
        Previous = Count;
        return Passed;
      },
      Wait, mPitReload);
}

VOID Stop8254() {
  // The mode and the byte order as found; the count the firmware had loaded cannot be read back,
  // so the channel gets the longest, 0 (65536), as a PC's firmware programs it.
  CONST UINT8 Control = mSaved.PitStatus & Raw(PIT_STATUS::ModeAndFormat);
  PortWrite(PIT_PORT::Control, Control | Raw(PIT_CONTROL::Channel0Select));
  CONST UINT8 Access = (Control >> 4) & 0x3;
  if (Access != 2) {
    PortWrite(PIT_PORT::Channel0, 0);  // the low byte, alone or first
  }
  if (Access != 1) {
    PortWrite(PIT_PORT::Channel0, 0);
  }
}

VOID StopSource() {
  RestoreRouting();
  if (mChoice.Source == ZELMO_SAMPLER_SOURCE_HPET) {
    StopHpet();
  } else {
    Stop8254();
  }
  IoApic().Write(IO_APIC_REGISTER::Index, mSaved.IoApicIndex);
}

VOID StartSampling() {
  mChoice = ChooseSource();
  if (mChoice.Source == ZELMO_SAMPLER_SOURCE_NONE) {
    mStatistics.Source = ZELMO_SAMPLER_SOURCE_NONE;
    return;
  }
  CONST UINT64 Vector = TakeVector();
  if (Vector == 0) {
    mStatistics.Source = ZELMO_SAMPLER_SOURCE_NO_VECTOR;
    return;
  }
  CONST UINTN Pages =
      EFI_SIZE_TO_PAGES(static_cast<UINTN>(PcdGet(PcdPerformanceSamplerCapacity)) * sizeof(ZELMO_SAMPLE));
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EFI_BOOT_SERVICES_DATA, Pages, &Address))) {
    mCpu->RegisterInterruptHandler(mCpu, Vector, NULL);
    mStatistics.Source = ZELMO_SAMPLER_SOURCE_NO_MEMORY;
    return;
  }
  mSamples = reinterpret_cast<ZELMO_SAMPLE *>(static_cast<UINTN>(Address));
  // Nothing runs between the registers' save and the source's start, and no delivery comes before
  // the period is known.
  CONST EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  SaveRouting();
  CONST UINT64 PeriodTicks = mChoice.Source == ZELMO_SAMPLER_SOURCE_HPET ? StartHpet(static_cast<UINT32>(Vector))
                                                                         : Start8254(static_cast<UINT32>(Vector));
  if (PeriodTicks == 0) {
    // A source that does not count is no source: everything goes back as found.
    StopSource();
    gBS->RestoreTPL(Tpl);
    mCpu->RegisterInterruptHandler(mCpu, Vector, NULL);
    gBS->FreePages(Address, Pages);
    mSamples = NULL;
    mStatistics.Source = ZELMO_SAMPLER_SOURCE_NONE;
    return;
  }
  mStatistics.Source = mChoice.Source;
  mStatistics.Vector = Vector;
  mStatistics.PeriodTicks = PeriodTicks;
  mStatistics.Capacity = PcdGet(PcdPerformanceSamplerCapacity);
  mStatistics.StartTimeStamp = AsmReadTsc();
  mRunning = TRUE;
  Route(static_cast<UINT32>(Vector), FALSE);
  IoApic().Write(IO_APIC_REGISTER::Index, mSaved.IoApicIndex);
  gBS->RestoreTPL(Tpl);
}

}  // namespace

VOID EFIAPI SamplerInterrupt(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT SystemContext) {
  CONST UINT64 Now = AsmReadTsc();
  if (mRunning) {
    CONST UINT64 Since = Now - mLastDelivery;
    CONST UINT64 Period = mStatistics.PeriodTicks;
    if (mLastDelivery != 0 && Since < Period / 4) {
      mStatistics.Doubled++;
    } else {
      if (mLastDelivery != 0 && Since > Period + Period / 2) {
        mStatistics.Late++;
      }
      mLastDelivery = Now;
      CONST UINT64 Count = mStatistics.Count;
      if (Count < mStatistics.Capacity) {
        UINT64 Rip;
        __builtin_memcpy(
            &Rip, reinterpret_cast<CONST UINT8 *>(SystemContext.SystemContextX64) + EFI_SYSTEM_CONTEXT_X64_RIP_OFFSET,
            sizeof(Rip));
        mSamples[Count] = {Rip, Now};
        // A reader that sees the count sees the sample it counts.
        __atomic_store_n(&mStatistics.Count, Count + 1, __ATOMIC_RELEASE);
      } else {
        mStatistics.Dropped++;
      }
    }
  }
  LocalApic().Write(LOCAL_APIC_REGISTER::EndOfInterrupt, 0);
}

VOID EFIAPI SamplerCpuArrived(EFI_EVENT, VOID *) {
  VOID *Interface = NULL;
  if (mCpu != NULL || EFI_ERROR(gBS->LocateProtocol(&gEfiCpuArchProtocolGuid, mCpuRegistration, &Interface)) ||
      Interface == NULL) {
    return;
  }
  gBS->CloseEvent(mCpuEvent);
  mCpuEvent = NULL;
  mCpu = static_cast<EFI_CPU_ARCH_PROTOCOL *>(Interface);
  StartSampling();
}

VOID EFIAPI SamplerBootServicesEnding(EFI_EVENT, VOID *) { SamplerStop(); }

VOID SamplerStart(VOID) {
  mStatistics = {};
  mStatistics.RateHz = PcdGet(PcdPerformanceSamplerRateHz);
  if (mStatistics.RateHz == 0) {
    mStatistics.Source = ZELMO_SAMPLER_SOURCE_OFF;
    return;
  }
  // Where the ExitBootServices wrapper is not ours (a firmware with its own table), the end of
  // boot services still stops the source: an OS never inherits a running timer.
  if (EFI_ERROR(
          gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, SamplerBootServicesEnding, NULL, &mExitEvent))) {
    mStatistics.Source = ZELMO_SAMPLER_SOURCE_NONE;
    return;
  }
  mStatistics.Source = ZELMO_SAMPLER_SOURCE_WAITING;
  VOID *Interface = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiCpuArchProtocolGuid, NULL, &Interface)) && Interface != NULL) {
    mCpu = static_cast<EFI_CPU_ARCH_PROTOCOL *>(Interface);
    StartSampling();
    return;
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SamplerCpuArrived, NULL, &mCpuEvent)) ||
      EFI_ERROR(gBS->RegisterProtocolNotify(&gEfiCpuArchProtocolGuid, mCpuEvent, &mCpuRegistration))) {
    if (mCpuEvent != NULL) {
      gBS->CloseEvent(mCpuEvent);
      mCpuEvent = NULL;
    }
    mStatistics.Source = ZELMO_SAMPLER_SOURCE_NONE;
  }
}

VOID SamplerStop(VOID) {
  if (!mRunning) {
    return;
  }
  CONST EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  mRunning = FALSE;
  StopSource();
  mStatistics.StopTimeStamp = AsmReadTsc();
  // A delivery already on its way lands in the handler, which only ends it, before the vector
  // goes back to the firmware.
  gBS->RestoreTPL(Tpl);
  mCpu->RegisterInterruptHandler(mCpu, mStatistics.Vector, NULL);
}

ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *SamplerProtocol(VOID) { return &mProtocol; }

EFI_STATUS EFIAPI SamplerGetStatistics(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *, ZELMO_SAMPLER_STATISTICS *Statistics) {
  if (Statistics == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CONST EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  *Statistics = mStatistics;
  gBS->RestoreTPL(Tpl);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SamplerGetSamples(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *, CONST ZELMO_SAMPLE **Samples, UINTN *Count) {
  if (Samples == NULL || Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Samples = mSamples;
  *Count = __atomic_load_n(&mStatistics.Count, __ATOMIC_ACQUIRE);
  return EFI_SUCCESS;
}

VOID SamplerForget(VOID) {
  mStatistics = {};
  mSamples = NULL;
  mLastDelivery = 0;
  mRunning = FALSE;
  mCpu = NULL;
  mCpuEvent = NULL;
  mCpuRegistration = NULL;
  mExitEvent = NULL;
  mChoice = {};
  mSaved = {};
  mPitReload = 0;
}
