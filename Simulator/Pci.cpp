/*
 * Models PCI configuration space, bus topology and address routing for a simulated board. A
 * configuration access enters through the 0xCF8/0xCFC ports or the memory-mapped window, is split
 * into bus, device, function and register, and PciHost walks the bridges to the PciFunction
 * holding the bytes. A write to an attached function then calls Reroute, which drops the forwarded
 * claims and rebuilds them from the current decodes and bridge windows. Segments hold plain
 * pointers, so functions and segments unlink from each other whichever is destroyed first.
 */
#include "Pci.h"

#include <algorithm>
#include <stdexcept>

#include "PciDevices.h"

namespace Sim {

// Command starts at 0, so a function decodes nothing by default. A derived class may Define the
// same register again: the later call replaces both the value and the masks.
PciFunction::PciFunction(std::uint16_t VendorId, std::uint16_t DeviceId, std::uint32_t ClassCode,
                         std::uint8_t HeaderType) {
  Define(Offset(PciConfig::VendorId), 2, VendorId, 0);
  Define(Offset(PciConfig::DeviceId), 2, DeviceId, 0);
  Define(Offset(PciConfig::Command), 2, 0,
         static_cast<std::uint16_t>(PciCommand::IoSpace) | static_cast<std::uint16_t>(PciCommand::MemorySpace) |
             static_cast<std::uint16_t>(PciCommand::BusMaster) |
             static_cast<std::uint16_t>(PciCommand::InterruptDisable));
  Define(Offset(PciConfig::ClassCode), 1, ClassCode & 0xFF, 0);
  // Class code 0x060400 puts 0x00 at 0x09, then 0x04 at 0x0A and 0x06 at 0x0B.
  Define(Offset(PciConfig::ClassCode) + 1, 2, (ClassCode >> 8) & 0xFFFF, 0);
  Define(Offset(PciConfig::HeaderType), 1, HeaderType, 0);
  Define(Offset(PciConfig::InterruptLine), 1, 0, 0xFF);
}

// Host_ is copied first because Remove clears it through AttachTo(nullptr). Reroute has to come
// after Remove, or its walk would still find this half-destroyed function and call its virtual
// Decodes.
PciFunction::~PciFunction() {
  PciHost *Host = Host_;
  if (Segment_ != nullptr) {
    Segment_->Remove(*this);
  }
  if (Host != nullptr) {
    Host->Reroute();
  }
}

void PciFunction::Define(std::uint16_t Register, std::uint8_t Width, std::uint32_t Initial, std::uint32_t Writable,
                         std::uint32_t WriteOneToClear) {
  if (Register + Width > kSize) {
    throw std::out_of_range("register outside the configuration space");
  }
  // Registers are stored little-endian, one mask byte per data byte, so a later access of another
  // width or alignment still obeys the right bits.
  for (unsigned Byte = 0; Byte < Width; Byte++) {
    Bytes_[Register + Byte] = static_cast<std::uint8_t>(Initial >> (8 * Byte));
    Writable_[Register + Byte] = static_cast<std::uint8_t>(Writable >> (8 * Byte));
    WriteOneToClear_[Register + Byte] = static_cast<std::uint8_t>(WriteOneToClear >> (8 * Byte));
  }
}

// Register 0 means the function has no such register, and PowerState then reports D0. Only the low
// two bits of State are kept.
void PciFunction::DefinePowerManagement(std::uint16_t Register, std::uint8_t State) {
  if (Register == 0) {
    return;
  }
  PowerManagementRegister_ = Register;
  Define(
      Register, 2,
      static_cast<std::uint16_t>(PciPowerControl::NoSoftReset) |
          (State & static_cast<std::uint16_t>(PciPowerControl::PowerState)),
      static_cast<std::uint16_t>(PciPowerControl::PowerState) | static_cast<std::uint16_t>(PciPowerControl::PmeEnable),
      static_cast<std::uint16_t>(PciPowerControl::PmeStatus));
}

std::uint8_t PciFunction::PowerState() const {
  if (PowerManagementRegister_ == 0) {
    return 0;
  }
  return static_cast<std::uint8_t>(Peek(PowerManagementRegister_, 2) &
                                   static_cast<std::uint16_t>(PciPowerControl::PowerState));
}

std::uint32_t PciFunction::ConfigRead(std::uint16_t Register, std::uint8_t Width) const {
  std::uint32_t Value = 0;
  for (unsigned Byte = 0; Byte < Width; Byte++) {
    const std::size_t At = std::size_t{Register} + Byte;
    Value |= std::uint32_t{At < kSize ? Bytes_[At] : std::uint8_t{0xFF}} << (8 * Byte);
  }
  return Value;
}

void PciFunction::ConfigWrite(std::uint16_t Register, std::uint8_t Width, std::uint32_t Value) {
  for (unsigned Byte = 0; Byte < Width && std::size_t{Register} + Byte < kSize; Byte++) {
    const std::size_t At = std::size_t{Register} + Byte;
    const auto Written = static_cast<std::uint8_t>(Value >> (8 * Byte));
    // Read-only bits keep their old value and writable bits take the new one; the next step clears
    // status bits written as 1. With byte 0x81, writable mask 0x01 and clear mask 0x80, writing
    // 0x81 leaves 0x01: the enable bit stays and the status bit goes.
    std::uint8_t Now = static_cast<std::uint8_t>((Bytes_[At] & ~Writable_[At]) | (Written & Writable_[At]));
    Now = static_cast<std::uint8_t>(Now & ~(Written & WriteOneToClear_[At]));
    Bytes_[At] = Now;
  }
  // Any write may have touched Command, a BAR, a bridge window or the power state, so the claims
  // are rebuilt without checking which.
  if (Host_ != nullptr) {
    Host_->Reroute();
  }
}

void PciFunction::Preset(std::uint16_t Register, std::uint8_t Width, std::uint32_t Value) {
  for (unsigned Byte = 0; Byte < Width && std::size_t{Register} + Byte < kSize; Byte++) {
    Bytes_[std::size_t{Register} + Byte] = static_cast<std::uint8_t>(Value >> (8 * Byte));
  }
  if (Host_ != nullptr) {
    Host_->Reroute();
  }
}

// Passes the host, or null on detach, to the whole subtree, so functions placed under a bridge
// beforehand learn their host when the bridge is attached. It does not reroute; callers do that
// once the tree is complete.
void PciFunction::AttachTo(PciHost *Host) {
  Host_ = Host;
  if (PciBridge *Bridge = AsBridge()) {
    for (const auto &[Slot, Function] : Bridge->Secondary().Functions()) {
      Function->AttachTo(Host);
    }
  }
}

void PciSegment::Attach(std::uint8_t Device, std::uint8_t Function, PciFunction &Target) {
  if (Device > 31 || Function > 7) {
    throw std::out_of_range("no such device or function number");
  }
  if (Target.Segment_ != nullptr) {
    throw std::invalid_argument("function already on a bus");
  }
  // Segment_ is set only after the insertion succeeds, so a throw leaves the target unattached and
  // the map as it was.
  if (!Functions_.emplace(std::make_pair(Device, Function), &Target).second) {
    throw std::invalid_argument("slot already taken");
  }
  Target.Segment_ = this;
}

// Leaves the host's claims untouched. The caller must save the host beforehand and call Reroute
// afterwards, as ~PciFunction does.
void PciSegment::Remove(PciFunction &Target) {
  std::erase_if(Functions_, [&](const auto &Entry) { return Entry.second == &Target; });
  Target.Segment_ = nullptr;
  Target.AttachTo(nullptr);
}

PciSegment::~PciSegment() {
  // Unlinks by hand instead of calling Remove, which would erase entries from the map being
  // iterated. The functions themselves are not owned and live on.
  for (const auto &[Slot, Function] : Functions_) {
    Function->Segment_ = nullptr;
    Function->AttachTo(nullptr);
  }
}

PciFunction *PciSegment::At(std::uint8_t Device, std::uint8_t Function) const {
  const auto Found = Functions_.find({Device, Function});
  return Found == Functions_.end() ? nullptr : Found->second;
}

// 0xCF8 holds the address of the next data-port access; 0xCFC-0xCFF carry the data. Only dword
// accesses reach the address latch: narrower ones at 0xCF8-0xCFB belong to other decoders.
class PciHost::ConfigPorts : public Device {
 public:
  explicit ConfigPorts(PciHost &Host) : Host_(Host) {}

  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override {
    if (Offset < 4) {
      return Offset == 0 && Width == 4 ? Address_ : AllOnes(Width);
    }
    if (!Enabled()) {
      return AllOnes(Width);
    }
    // Bytes beyond the data port read as ones. A dword read at 0xCFE has Offset 6, so Clip gives
    // 2: two bytes come from the register and the upper 16 bits are set.
    return Host_.ConfigRead(Bus(), Dev(), Fn(), Register(Offset), Clip(Offset, Width)) |
           (AllOnes(Width) & ~AllOnes(Clip(Offset, Width)));
  }

  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override {
    if (Offset < 4) {
      if (Offset == 0 && Width == 4) {
        // For 0:31.0 register 0 the latch holds 0x8000F800: the enable bit plus 31 << 11. The low
        // two bits are dropped because the data-port offset selects the byte.
        Address_ = static_cast<std::uint32_t>(Value) & kAddressBits;
      }
      return;
    }
    if (Enabled()) {
      Host_.ConfigWrite(Bus(), Dev(), Fn(), Register(Offset), Clip(Offset, Width), static_cast<std::uint32_t>(Value));
    }
  }

 private:
  // Enable, bus, device, function and dword register; reserved bits read 0.
  static constexpr std::uint32_t kAddressBits = 0x80FFFFFC;
  bool Enabled() const { return (Address_ & 0x80000000u) != 0; }
  std::uint8_t Bus() const { return static_cast<std::uint8_t>(Address_ >> 16); }
  std::uint8_t Dev() const { return (Address_ >> 11) & 0x1F; }
  std::uint8_t Fn() const { return (Address_ >> 8) & 0x7; }
  std::uint16_t Register(std::uint64_t Offset) const {
    return static_cast<std::uint16_t>((Address_ & 0xFC) + (Offset - 4));
  }
  // The data port is one dword wide: bytes past 0xCFF are not part of it.
  static std::uint8_t Clip(std::uint64_t Offset, std::uint8_t Width) {
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(Width, 8 - Offset));
  }

  PciHost &Host_;
  std::uint32_t Address_ = 0;
};

// Each function's 4 KiB of configuration space mapped at EcamBase + EcamOffset(...).
class PciHost::ExpressWindow : public Device {
 public:
  static constexpr std::uint64_t kLength = 256u << 20;
  explicit ExpressWindow(PciHost &Host) : Host_(Host) {}

  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override {
    std::uint64_t Value = 0;
    // Configuration cycles carry at most four bytes, so an 8-byte access becomes two, the second
    // landing in bits 63:32.
    for (std::uint8_t Done = 0; Done < Width; Done += 4) {
      const std::uint8_t Part = static_cast<std::uint8_t>(std::min(4, Width - Done));
      Value |= std::uint64_t{ReadPart(Offset + Done, Part)} << (8 * Done);
    }
    return Value;
  }

  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override {
    for (std::uint8_t Done = 0; Done < Width; Done += 4) {
      const std::uint8_t Part = static_cast<std::uint8_t>(std::min(4, Width - Done));
      const std::uint64_t At = Offset + Done;
      // The window offset is the address: 0xE0000 >> 15 is 28, so that offset reaches register 0
      // of 0:28.0.
      Host_.ConfigWrite(static_cast<std::uint8_t>(At >> 20), (At >> 15) & 0x1F, (At >> 12) & 0x7, At & 0xFFF, Part,
                        static_cast<std::uint32_t>(Value >> (8 * Done)));
    }
  }

 private:
  std::uint32_t ReadPart(std::uint64_t At, std::uint8_t Width) {
    return Host_.ConfigRead(static_cast<std::uint8_t>(At >> 20), (At >> 15) & 0x1F, (At >> 12) & 0x7, At & 0xFFF,
                            Width);
  }
  PciHost &Host_;
};

// A claimed piece of a function's range, which may start inside it when a bridge window cuts it.
class PciHost::Forward : public Device {
 public:
  // Skip is the distance from the range's base to the claimed piece, so Target sees offsets from
  // its own base even when its first part is cut off.
  Forward(Device &Target, std::uint64_t Skip) : Target_(Target), Skip_(Skip) {}
  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override { return Target_.Read(Offset + Skip_, Width); }
  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override {
    Target_.Write(Offset + Skip_, Width, Value);
  }

 private:
  Device &Target_;
  std::uint64_t Skip_;
};

PciHost::PciHost(Board &Owner, std::uint64_t EcamBase)
    : Owner_(Owner),
      EcamBase_(EcamBase),
      Ports_(std::make_unique<ConfigPorts>(*this)),
      Window_(std::make_unique<ExpressWindow>(*this)) {
  Owner_.Io.Claim(0xCF8, 8, *Ports_);
  Owner_.Memory.Claim(EcamBase_, ExpressWindow::kLength, *Window_);
}

// The buses must let go of these devices before the unique_ptr members free them.
PciHost::~PciHost() {
  for (const auto &Claim : Claims_) {
    Owner_.Io.Release(*Claim);
    Owner_.Memory.Release(*Claim);
  }
  Owner_.Io.Release(*Ports_);
  Owner_.Memory.Release(*Window_);
}

// Root_.Attach goes first because it may throw; then the subtree learns its host, and only then
// are its ranges claimed.
void PciHost::Attach(std::uint8_t Device, std::uint8_t Function, PciFunction &Target) {
  Root_.Attach(Device, Function, Target);
  Target.AttachTo(this);
  Reroute();
}

std::uint64_t PciHost::Ecam(unsigned Bus, unsigned Device, unsigned Function, unsigned Register) const {
  return EcamBase_ + EcamOffset(Bus, Device, Function, Register);
}

namespace {
// Type 0 on the segment the bus number names, type 1 down the bridge whose range holds it.
PciFunction *FindOn(const PciSegment &Segment, std::uint8_t SegmentBus, std::uint8_t Bus, std::uint8_t Device,
                    std::uint8_t Function) {
  if (Bus == SegmentBus) {
    return Segment.At(Device, Function);
  }
  for (const auto &[Slot, Candidate] : Segment.Functions()) {
    PciBridge *Bridge = Candidate->AsBridge();
    // The first bridge whose range holds the bus decides the result, even if the slot below is
    // empty. With buses 1-2 under the root port and 2-2 under the next bridge, bus 2 descends
    // twice before At is asked.
    if (Bridge != nullptr && Bridge->SecondaryBus() <= Bus && Bus <= Bridge->SubordinateBus()) {
      return FindOn(Bridge->Secondary(), Bridge->SecondaryBus(), Bus, Device, Function);
    }
  }
  return nullptr;
}

std::vector<PciRange> Intersect(const std::vector<PciRange> &Parent, const std::vector<PciRange> &Own) {
  std::vector<PciRange> Result;
  for (const PciRange &Outer : Parent) {
    for (const PciRange &Inner : Own) {
      // Both ends are inclusive, so the full 64-bit space fits without overflow; disjoint ranges
      // give First above Last and are dropped.
      const PciRange Both = {std::max(Outer.First, Inner.First), std::min(Outer.Last, Inner.Last)};
      if (Both.First <= Both.Last) {
        Result.push_back(Both);
      }
    }
  }
  return Result;
}
}  // namespace

PciFunction *PciHost::Find(std::uint8_t Bus, std::uint8_t Device, std::uint8_t Function) const {
  return FindOn(Root_, 0, Bus, Device, Function);
}

std::uint32_t PciHost::ConfigRead(std::uint8_t Bus, std::uint8_t Device, std::uint8_t Function, std::uint16_t Register,
                                  std::uint8_t Width) {
  const PciFunction *Target = Find(Bus, Device, Function);
  // A vendor ID of 0xFFFF is how scanning software recognises an empty slot.
  return Target != nullptr ? Target->ConfigRead(Register, Width) : static_cast<std::uint32_t>(AllOnes(Width));
}

void PciHost::ConfigWrite(std::uint8_t Bus, std::uint8_t Device, std::uint8_t Function, std::uint16_t Register,
                          std::uint8_t Width, std::uint32_t Value) {
  if (PciFunction *Target = Find(Bus, Device, Function)) {
    Target->ConfigWrite(Register, Width, Value);
  }
}

void PciHost::Reroute() {
  // A claim does not record which space it was made in, so each one is released from both buses,
  // and before clear() destroys it.
  for (const auto &Claim : Claims_) {
    Owner_.Io.Release(*Claim);
    Owner_.Memory.Release(*Claim);
  }
  Claims_.clear();

  // x86 port addresses are 16 bits wide; memory addresses reach the whole 64-bit space.
  struct Reach {
    std::vector<PciRange> Io;
    std::vector<PciRange> Memory;
  };
  // A lambda cannot name itself, so it receives itself as Self to recurse down the bridges.
  // Reached holds what the bridges above let through to this segment.
  auto Walk = [this](auto &Self, const PciSegment &Segment, const Reach &Reached) -> void {
    for (const auto &[Slot, Function] : Segment.Functions()) {
      std::vector<PciDecode> Ranges;
      Function->Decodes(Ranges);
      for (const PciDecode &Range : Ranges) {
        if (Range.Length == 0) {
          continue;
        }
        const bool IsIo = Range.Where == Space::Io;
        // Only the part that every bridge above forwards is claimed. Length - 1 keeps a range
        // ending at the top of the address space from wrapping to 0. An I/O BAR placed above
        // 0xFFFF intersects nothing and gets no claim.
        for (const PciRange &Piece :
             Intersect(IsIo ? Reached.Io : Reached.Memory, {{Range.Base, Range.Base + (Range.Length - 1)}})) {
          // A 2 MiB range at 0xC1000000 behind a window starting at 0xC1100000 is claimed from
          // there with Skip 0x100000. Each Forward is heap-allocated, so its address survives
          // growth of Claims_.
          Claims_.push_back(std::make_unique<Forward>(*Range.Target, Piece.First - Range.Base));
          (IsIo ? Owner_.Io : Owner_.Memory).Claim(Piece.First, Piece.Last - Piece.First + 1, *Claims_.back());
        }
      }
      if (PciBridge *Bridge = Function->AsBridge()) {
        // Windows narrow at each level: a lower bridge cannot reach addresses that one above it
        // does not forward.
        const Reach Below = {Intersect(Reached.Io, Bridge->Forwards(Space::Io)),
                             Intersect(Reached.Memory, Bridge->Forwards(Space::Memory))};
        Self(Self, Bridge->Secondary(), Below);
      }
    }
  };
  Walk(Walk, Root_, Reach{{{0, 0xFFFF}}, {{0, ~std::uint64_t{0}}}});
}

}  // namespace Sim
