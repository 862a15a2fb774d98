/*
 * Defines the concrete PCI functions: a bridge, a UART with configurable BARs and an LPC bridge.
 * Their constructors turn a setup into registers with write masks, and afterwards those registers
 * are the only source for addresses and enable bits. On each reroute PciHost asks PciUart::Decodes
 * for ranges and PciBridge::Forwards for windows, so software that rewrites a BAR, window, Command
 * or power state changes the routing at once.
 */
#include "PciDevices.h"

#include <bit>
#include <stdexcept>

namespace Sim {

namespace {
constexpr std::uint16_t kCommandBits =
    static_cast<std::uint16_t>(PciCommand::IoSpace) | static_cast<std::uint16_t>(PciCommand::MemorySpace) |
    static_cast<std::uint16_t>(PciCommand::BusMaster) | static_cast<std::uint16_t>(PciCommand::InterruptDisable);

constexpr std::uint32_t kBridgeClass = 0x060400;  // PCI-to-PCI bridge
constexpr std::uint8_t kType1Header = 0x01;
constexpr std::uint8_t kType0Header = 0x00;
constexpr std::uint8_t kMultiFunction = 0x80;

// The bridge window registers: address bits in 15:4 (I/O: 7:4), capability in the low nibble.
constexpr std::uint16_t kWindowAddress = 0xFFF0;
constexpr std::uint8_t kIoWindowAddress = 0xF0;
constexpr std::uint16_t kPrefetchable64 = 0x0001;

// BAR type bits.
constexpr std::uint32_t kBarIo = 0x1;
constexpr std::uint32_t kBarMemory64 = 0x4;
constexpr std::uint32_t kBarPrefetchable = 0x8;
}  // namespace

PciBridge::PciBridge(const PciBridgeSetup &Setup)
    : PciFunction(Setup.VendorId, Setup.DeviceId, kBridgeClass, kType1Header) {
  // Replaces the base class's Command definition so that the setup's enable bits are present from
  // the start.
  Define(Offset(PciConfig::Command), 2, Setup.Command & kCommandBits, kCommandBits);
  Define(Offset(PciBridgeConfig::PrimaryBus), 1, Setup.PrimaryBus, 0xFF);
  Define(Offset(PciBridgeConfig::SecondaryBus), 1, Setup.SecondaryBus, 0xFF);
  Define(Offset(PciBridgeConfig::SubordinateBus), 1, Setup.SubordinateBus, 0xFF);
  Define(Offset(PciBridgeConfig::SecondaryLatencyTimer), 1, 0, 0xFF);

  const auto IoHalf = [this](PciBridgeConfig Low, PciBridgeConfig Upper, IoAddressing Addressing, std::uint8_t Bound,
                             std::uint16_t Upper16) {
    // Base and limit each carry their own addressing width. The low nibble is read-only and
    // reports it; on a 16-bit half the upper register is fixed at 0 and ignores writes.
    const bool Wide = Addressing == IoAddressing::Bits32;
    Define(Offset(Low), 1, (Bound & kIoWindowAddress) | static_cast<std::uint8_t>(Addressing), kIoWindowAddress);
    Define(Offset(Upper), 2, Wide ? Upper16 : 0, Wide ? 0xFFFF : 0);
  };
  IoHalf(PciBridgeConfig::IoBase, PciBridgeConfig::IoBaseUpper16, Setup.IoBaseAddressing, Setup.IoBase,
         Setup.IoBaseUpper16);
  IoHalf(PciBridgeConfig::IoLimit, PciBridgeConfig::IoLimitUpper16, Setup.IoLimitAddressing, Setup.IoLimit,
         Setup.IoLimitUpper16);

  Define(Offset(PciBridgeConfig::MemoryBase), 2, Setup.MemoryBase & kWindowAddress, kWindowAddress);
  Define(Offset(PciBridgeConfig::MemoryLimit), 2, Setup.MemoryLimit & kWindowAddress, kWindowAddress);
  // The read-only low nibble announces 64-bit addressing, which is why the upper halves below are
  // fully writable.
  Define(Offset(PciBridgeConfig::PrefetchableBase), 2, (Setup.PrefetchableBase & kWindowAddress) | kPrefetchable64,
         kWindowAddress);
  Define(Offset(PciBridgeConfig::PrefetchableLimit), 2, (Setup.PrefetchableLimit & kWindowAddress) | kPrefetchable64,
         kWindowAddress);
  Define(Offset(PciBridgeConfig::PrefetchableBaseUpper32), 4, Setup.PrefetchableBaseUpper32, 0xFFFFFFFF);
  Define(Offset(PciBridgeConfig::PrefetchableLimitUpper32), 4, Setup.PrefetchableLimitUpper32, 0xFFFFFFFF);
  Define(Offset(PciBridgeConfig::BridgeControl), 2, 0, 0x00FF);
  DefinePowerManagement(Setup.PowerManagementRegister, Setup.PowerState);
}

// While the bridge has no host, the target is only linked; it gets its host when the bridge itself
// is attached. That lets a tree be built from the bottom up.
void PciBridge::Attach(std::uint8_t Device, std::uint8_t Function, PciFunction &Target) {
  Secondary_.Attach(Device, Function, Target);
  if (Host_ != nullptr) {
    Target.AttachTo(Host_);
    Host_->Reroute();
  }
}

// Returns the address ranges passed to the secondary side, read from the live registers. Out of
// D0, or with the matching Command bit clear, nothing is passed.
std::vector<PciRange> PciBridge::Forwards(Space Where) const {
  if (!InD0()) {
    return {};
  }
  const auto Window = [](std::uint64_t First, std::uint64_t Last) {
    // Software closes a window by setting base above limit. Zero in both does not close it: the
    // limit's low bits are filled with ones, so the first 4 KiB of I/O or 1 MiB of memory stays
    // open.
    return First <= Last ? std::vector<PciRange>{{First, Last}} : std::vector<PciRange>{};
  };
  if (Where == Space::Io) {
    if (!CommandHas(PciCommand::IoSpace)) {
      return {};
    }
    // On a 16-bit half the upper register reads 0, which is what the address bits are then.
    const auto Bound = [this](PciBridgeConfig Low, PciBridgeConfig Upper) {
      // Bits 7:4 of the low register become address bits 15:12, so 0x60 gives 0x6000; the limit's
      // added 0xFFF makes 0x6FFF the last port.
      return (std::uint64_t{Peek(Offset(Upper), 2)} << 16) | ((Peek(Offset(Low), 1) & kIoWindowAddress) << 8);
    };
    return Window(Bound(PciBridgeConfig::IoBase, PciBridgeConfig::IoBaseUpper16),
                  Bound(PciBridgeConfig::IoLimit, PciBridgeConfig::IoLimitUpper16) | 0xFFF);
  }
  if (!CommandHas(PciCommand::MemorySpace)) {
    return {};
  }
  // Bits 15:4 become address bits 31:20, a 1 MiB granularity: limit 0xC110 ends at 0xC11FFFFF. The
  // prefetchable window adds 32 upper bits and so can lie above 4 GiB.
  std::vector<PciRange> Ranges =
      Window(std::uint64_t{Peek(Offset(PciBridgeConfig::MemoryBase), 2) & kWindowAddress} << 16,
             (std::uint64_t{Peek(Offset(PciBridgeConfig::MemoryLimit), 2) & kWindowAddress} << 16) | 0xFFFFF);
  const std::vector<PciRange> Prefetchable =
      Window((std::uint64_t{Peek(Offset(PciBridgeConfig::PrefetchableBaseUpper32), 4)} << 32) |
                 (std::uint64_t{Peek(Offset(PciBridgeConfig::PrefetchableBase), 2) & kWindowAddress} << 16),
             (std::uint64_t{Peek(Offset(PciBridgeConfig::PrefetchableLimitUpper32), 4)} << 32) |
                 (std::uint64_t{Peek(Offset(PciBridgeConfig::PrefetchableLimit), 2) & kWindowAddress} << 16) | 0xFFFFF);
  Ranges.insert(Ranges.end(), Prefetchable.begin(), Prefetchable.end());
  return Ranges;
}

PciUart::PciUart(Device &Uart, const PciUartSetup &Setup)
    : PciFunction(Setup.VendorId, Setup.DeviceId, Setup.ClassCode, kType0Header), Uart_(Uart), Bars_(Setup.Bars) {
  Define(Offset(PciConfig::Command), 2, Setup.Command & kCommandBits, kCommandBits);
  for (unsigned Index = 0; Index < Bars_.size(); Index++) {
    const BarSetup &Bar = Bars_[Index];
    const auto Register = static_cast<std::uint16_t>(Offset(PciConfig::Bar0) + 4 * Index);
    if (Bar.Kind == BarKind::None) {
      continue;  // reads 0 and keeps nothing written, as an unimplemented BAR does
    }
    const std::uint64_t Minimum = Bar.Kind == BarKind::Io ? 4 : 16;
    // A size of 0 has no single bit set and is refused too. The power of two is needed because the
    // write mask below is derived from the size.
    if (!std::has_single_bit(Bar.Size) || Bar.Size < Minimum ||
        (Bar.Kind != BarKind::Memory64 && Bar.Size > 0x80000000u)) {
      throw std::invalid_argument("BAR size must be a power of two the BAR kind can hold");
    }
    // Address bits below the size are read-only, which is how software measures a BAR. After
    // writing all ones, an 8-byte I/O BAR reads 0xFFFFFFF9 and a non-prefetchable 4 KiB 32-bit
    // memory BAR reads 0xFFFFF000. A misaligned setup address is rounded down by the same mask.
    const std::uint64_t Writable = ~(Bar.Size - 1);
    switch (Bar.Kind) {
      case BarKind::Io:
        Define(Register, 4, (Bar.Address & Writable & 0xFFFFFFFC) | kBarIo,
               static_cast<std::uint32_t>(Writable) & 0xFFFFFFFC);
        break;
      case BarKind::Memory32:
        Define(Register, 4, (Bar.Address & Writable & 0xFFFFFFF0) | (Bar.Prefetchable ? kBarPrefetchable : 0),
               static_cast<std::uint32_t>(Writable) & 0xFFFFFFF0);
        break;
      case BarKind::Memory64:
        // The following slot holds address bits 63:32, so it must exist and be declared None; the
        // extra Index++ then steps over it.
        if (Index + 1 == Bars_.size() || Bars_[Index + 1].Kind != BarKind::None) {
          throw std::invalid_argument("a 64-bit BAR needs the next slot free");
        }
        Define(Register, 4,
               (Bar.Address & Writable & 0xFFFFFFF0) | kBarMemory64 | (Bar.Prefetchable ? kBarPrefetchable : 0),
               static_cast<std::uint32_t>(Writable) & 0xFFFFFFF0);
        Define(Register + 4, 4, static_cast<std::uint32_t>((Bar.Address & Writable) >> 32),
               static_cast<std::uint32_t>(Writable >> 32));
        Index++;
        break;
      case BarKind::None:
        break;
    }
  }
  DefinePowerManagement(Setup.PowerManagementRegister, Setup.PowerState);
}

// Strips the type bits from the register's current value, so the result follows what software last
// wrote. A None slot, including the upper half of a 64-bit BAR, gives 0, and an index past the
// last BAR throws from at().
std::uint64_t PciUart::BarAddress(unsigned Index) const {
  const auto Register = static_cast<std::uint16_t>(Offset(PciConfig::Bar0) + 4 * Index);
  const std::uint64_t Low = Peek(Register, 4);
  switch (Bars_.at(Index).Kind) {
    case BarKind::Io:
      return Low & ~std::uint64_t{0x3};
    case BarKind::Memory32:
      return Low & ~std::uint64_t{0xF};
    case BarKind::Memory64:
      return (Low & ~std::uint64_t{0xF}) | (std::uint64_t{Peek(Register + 4, 4)} << 32);
    case BarKind::None:
      break;
  }
  return 0;
}

void PciUart::Decodes(std::vector<PciDecode> &Ranges) {
  if (!InD0()) {
    return;  // in D1-D3 only configuration cycles are answered
  }
  // Each enabled BAR leads to the same UART, so its registers can be reached through I/O and
  // memory at once. A BAR holding address 0 is still decoded; only Command and the power state
  // switch it off.
  for (unsigned Index = 0; Index < Bars_.size(); Index++) {
    const BarSetup &Bar = Bars_[Index];
    if (Bar.Kind == BarKind::Io && CommandHas(PciCommand::IoSpace)) {
      Ranges.push_back({Space::Io, BarAddress(Index), Bar.Size, &Uart_});
    } else if ((Bar.Kind == BarKind::Memory32 || Bar.Kind == BarKind::Memory64) &&
               CommandHas(PciCommand::MemorySpace)) {
      Ranges.push_back({Space::Memory, BarAddress(Index), Bar.Size, &Uart_});
    }
  }
}

// The multi-function bit tells scanning software to look at functions 1 to 7 of this device as
// well.
LpcBridge::LpcBridge() : PciFunction(0x8086, 0x2918, 0x060100, kType0Header | kMultiFunction) {
  // Fully writable, so software reads back exactly what it programs here; the LPC bridge reports
  // no ranges through Decodes.
  Define(kDecodeRegister, 4, 0x00050000, 0xFFFFFFFF);
}

}  // namespace Sim
