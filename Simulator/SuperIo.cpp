/*
 * Emulates an index and data port pair over a sparse map of registers. A write at offset 0 latches
 * an index; any other offset acts on the register it names, for the logical device the select
 * register holds at that moment. Data writes to a device register also re-decode the UARTs
 * attached to that device, so their bus claims follow the registers.
 */
#include "SuperIo.h"

namespace Sim {

SuperIo::SuperIo() { Define(0, kSelect, 0x00); }

// For device 4, index 0x60 gives {4, 0x60} but index 0x07 gives {-1, 0x07}, so a global register
// exists once.
SuperIo::KEY SuperIo::KeyOf(std::uint8_t LogicalDevice, std::uint8_t Index) const {
  return {Index < kFirstDeviceRegister ? kGlobal : int{LogicalDevice}, Index};
}

std::uint8_t SuperIo::Selected() const { return Registers_.at(KeyOf(0, kSelect)).Value; }

void SuperIo::Define(std::uint8_t LogicalDevice, std::uint8_t Index, std::uint8_t Value, std::uint8_t Writable) {
  Registers_[KeyOf(LogicalDevice, Index)] = {Value, Writable};
}

std::optional<std::uint8_t> SuperIo::Value(std::uint8_t LogicalDevice, std::uint8_t Index) const {
  auto Found = Registers_.find(KeyOf(LogicalDevice, Index));
  if (Found == Registers_.end()) {
    return std::nullopt;
  }
  return Found->second.Value;
}

std::uint64_t SuperIo::Read(std::uint64_t Offset, std::uint8_t) {
  if (Offset == 0) {
    return Index_;
  }
  auto Found = Registers_.find(KeyOf(Selected(), Index_));
  return Found == Registers_.end() ? AllOnes(1) : Found->second.Value;
}

void SuperIo::Write(std::uint64_t Offset, std::uint8_t, std::uint64_t Value) {
  const std::uint8_t Byte = static_cast<std::uint8_t>(Value);
  if (Offset == 0) {
    Index_ = Byte;
    return;
  }
  const std::uint8_t Device = Selected();
  auto Found = Registers_.find(KeyOf(Device, Index_));
  if (Found == Registers_.end()) {
    return;
  }
  REGISTER &Target = Found->second;
  // Value 0xA5 with Writable 0x0F and a written 0x3C gives 0xA0 | 0x0C = 0xAC.
  Target.Value = static_cast<std::uint8_t>((Target.Value & ~Target.Writable) | (Byte & Target.Writable));
  for (const ATTACHED &Entry : Attached_) {
    if (Index_ >= kFirstDeviceRegister && Entry.LogicalDevice == Device) {
      Decode(Entry);
    }
  }
}

void SuperIo::AttachUart(std::uint8_t LogicalDevice, Uart16550 &Uart, Bus &Io) {
  // Decode dereferences these three values unchecked, so they must exist before it runs.
  for (std::uint8_t Index : {kActivate, kBaseHigh, kBaseLow}) {
    if (!Value(LogicalDevice, Index)) {
      Define(LogicalDevice, Index, 0x00);
    }
  }
  Attached_.push_back({LogicalDevice, &Uart, &Io});
  Decode(Attached_.back());
}

void SuperIo::Decode(const ATTACHED &Entry) {
  // Drop the old range first, as the base may have moved or the device been deactivated. Bytes
  // 0x03 and 0xF8 then claim eight ports from 0x3F8.
  Entry.Io->Release(*Entry.Uart);
  if ((*Value(Entry.LogicalDevice, kActivate) & 0x01) != 0) {
    const std::uint64_t Base =
        std::uint64_t{*Value(Entry.LogicalDevice, kBaseHigh)} << 8 | *Value(Entry.LogicalDevice, kBaseLow);
    Entry.Io->Claim(Base, 8, *Entry.Uart);
  }
}

}  // namespace Sim
