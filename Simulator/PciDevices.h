// PCI functions: a type-1 PCI-to-PCI bridge, a PCI UART function, and the q35 LPC bridge.
// Each takes the register values firmware left behind as its setup; the code under test then
// sees and changes them only through configuration cycles.
#ifndef SIMULATOR_PCI_DEVICES_H_
#define SIMULATOR_PCI_DEVICES_H_

#include <array>
#include <cstdint>
#include <vector>

#include "Pci.h"

namespace Sim {

// Defined here from the hardware's behaviour, never taken from the libraries' register headers:
// these models are the oracle the libraries are checked against, and one that shared their
// constants could not catch a wrong one.

// Offsets in the type-1 header.
enum class PciBridgeConfig : std::uint16_t {
  PrimaryBus = 0x18,
  SecondaryBus = 0x19,
  SubordinateBus = 0x1A,
  SecondaryLatencyTimer = 0x1B,
  IoBase = 0x1C,
  IoLimit = 0x1D,
  SecondaryStatus = 0x1E,
  MemoryBase = 0x20,
  MemoryLimit = 0x22,
  PrefetchableBase = 0x24,
  PrefetchableLimit = 0x26,
  PrefetchableBaseUpper32 = 0x28,
  PrefetchableLimitUpper32 = 0x2C,
  IoBaseUpper16 = 0x30,
  IoLimitUpper16 = 0x32,
  BridgeControl = 0x3E,
};

constexpr std::uint16_t Offset(PciBridgeConfig Register) { return static_cast<std::uint16_t>(Register); }

// The low nibble of the I/O base and limit bytes: 16-bit I/O, or 32-bit with the upper-16
// registers. A compliant bridge reports the same in both; they are separate here so that a test
// can build one that does not.
enum class IoAddressing : std::uint8_t { Bits16 = 0x0, Bits32 = 0x1 };

struct PciBridgeSetup {
  std::uint16_t VendorId = 0x1B36;  // QEMU's PCI Express root port
  std::uint16_t DeviceId = 0x000C;
  std::uint8_t PrimaryBus = 0;
  std::uint8_t SecondaryBus = 0;
  std::uint8_t SubordinateBus = 0;
  IoAddressing IoBaseAddressing = IoAddressing::Bits32;
  IoAddressing IoLimitAddressing = IoAddressing::Bits32;
  std::uint8_t IoBase = 0xF0;  // the high nibbles count; base above limit closes the window
  std::uint8_t IoLimit = 0x00;
  std::uint16_t IoBaseUpper16 = 0;  // read-only 0 on a 16-bit half
  std::uint16_t IoLimitUpper16 = 0;
  std::uint16_t MemoryBase = 0xFFF0;
  std::uint16_t MemoryLimit = 0x0000;
  std::uint16_t PrefetchableBase = 0xFFF0;
  std::uint16_t PrefetchableLimit = 0x0000;
  std::uint32_t PrefetchableBaseUpper32 = 0;
  std::uint32_t PrefetchableLimitUpper32 = 0;
  std::uint16_t Command = 0;
  std::uint16_t PowerManagementRegister = 0;  // 0: no power management
  std::uint8_t PowerState = 0;
};

// Inclusive address range.
struct PciRange {
  std::uint64_t First;
  std::uint64_t Last;
};

// Forwards configuration cycles for its bus range whatever its command register and power state
// say; forwards I/O and memory downstream only in D0, with the matching command bit on, inside its
// windows (non-prefetchable and prefetchable alike for memory). Nothing is forwarded upstream,
// and the ISA and VGA enables of the bridge control register are not modelled.
class PciBridge : public PciFunction {
 public:
  explicit PciBridge(const PciBridgeSetup &Setup);

  // A function on the secondary side.
  void Attach(std::uint8_t Device, std::uint8_t Function, PciFunction &Target);
  const PciSegment &Secondary() const { return Secondary_; }

  std::uint8_t SecondaryBus() const {
    return static_cast<std::uint8_t>(Peek(Offset(PciBridgeConfig::SecondaryBus), 1));
  }
  std::uint8_t SubordinateBus() const {
    return static_cast<std::uint8_t>(Peek(Offset(PciBridgeConfig::SubordinateBus), 1));
  }
  // The ranges passed to the secondary side now; empty when the bridge forwards none.
  std::vector<PciRange> Forwards(Space Where) const;

  PciBridge *AsBridge() override { return this; }

 private:
  PciSegment Secondary_;
};

enum class BarKind : std::uint8_t { None, Io, Memory32, Memory64 };

struct BarSetup {
  BarKind Kind = BarKind::None;
  std::uint64_t Size = 0;     // a power of two: at least 4 for I/O, 16 for memory
  std::uint64_t Address = 0;  // what firmware assigned; 0 when unassigned
  bool Prefetchable = false;
};

struct PciUartSetup {
  std::uint16_t VendorId = 0x1B36;  // QEMU's pci-serial
  std::uint16_t DeviceId = 0x0002;
  std::uint32_t ClassCode = 0x070002;  // serial controller, 16550-compatible
  std::array<BarSetup, 6> Bars{};      // a Memory64 entry uses the next slot too, which stays None
  std::uint16_t Command = 0;
  std::uint16_t PowerManagementRegister = 0;  // 0: no power management
  std::uint8_t PowerState = 0;
};

// A PCI function with a 16550 behind it. Every implemented BAR reaches the UART's registers from
// offset 0, and the UART answers there only while the BAR's decode bit is on and the function is
// in D0. BARs size the usual way: the address bits below the size read 0.
class PciUart : public PciFunction {
 public:
  PciUart(Device &Uart, const PciUartSetup &Setup);

  // The address BAR Index holds now (both halves of a 64-bit BAR).
  std::uint64_t BarAddress(unsigned Index) const;

  void Decodes(std::vector<PciDecode> &Ranges) override;

 private:
  Device &Uart_;
  std::array<BarSetup, 6> Bars_;
};

// The q35 LPC bridge at 0:31.0 (ICH9). Register 0x80 holds the LPC decode ranges and enables; it
// reads 0x00050000 until firmware writes it and then reads back what was written. The ranges and
// enables it holds are not modelled as gates on the legacy devices.
class LpcBridge : public PciFunction {
 public:
  static constexpr std::uint16_t kDecodeRegister = 0x80;
  LpcBridge();
};

}  // namespace Sim

#endif  // SIMULATOR_PCI_DEVICES_H_
