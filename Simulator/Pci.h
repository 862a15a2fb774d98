// PCI as the processor sees it: configuration space reached through the 0xCF8/0xCFC ports and
// through the PCI Express window, and the I/O and memory ranges the functions decode, forwarded
// through the bridges on their way.
//
// The topology is physical: functions sit on the root bus or on a bridge's secondary side, and
// the bus numbers they answer to are whatever the bridges above them hold, as on a real board.
#ifndef SIMULATOR_PCI_H_
#define SIMULATOR_PCI_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Board.h"

namespace Sim {

// Defined here from the hardware's behaviour, never taken from the libraries' register headers:
// these models are the oracle the libraries are checked against, and one that shared their
// constants could not catch a wrong one.

// Offsets in the configuration header common to every function.
enum class PciConfig : std::uint16_t {
  VendorId = 0x00,
  DeviceId = 0x02,
  Command = 0x04,
  Status = 0x06,
  RevisionId = 0x08,
  ClassCode = 0x09,  // three bytes: programming interface, subclass, class
  HeaderType = 0x0E,
  Bar0 = 0x10,
  InterruptLine = 0x3C,
};

enum class PciCommand : std::uint16_t {
  IoSpace = 0x0001,
  MemorySpace = 0x0002,
  BusMaster = 0x0004,
  InterruptDisable = 0x0400,
};

// The power-management control/status register.
enum class PciPowerControl : std::uint16_t {
  PowerState = 0x0003,  // 0 D0, 1 D1, 2 D2, 3 D3hot
  NoSoftReset = 0x0008,
  PmeEnable = 0x0100,
  PmeStatus = 0x8000,  // write one to clear
};

constexpr std::uint16_t Offset(PciConfig Register) { return static_cast<std::uint16_t>(Register); }

class PciBridge;
class PciHost;
class PciSegment;

// A range a function answers in, with the device that serves it; offset 0 of Target is Base.
struct PciDecode {
  Space Where;
  std::uint64_t Base;
  std::uint64_t Length;
  Device *Target;
};

// One function's configuration space: 4 KiB of registers, each bit read-only, writable, or
// write-one-to-clear as the function defines it. Unimplemented registers read 0.
class PciFunction {
 public:
  PciFunction(std::uint16_t VendorId, std::uint16_t DeviceId, std::uint32_t ClassCode, std::uint8_t HeaderType);
  // A function destroyed while attached leaves its bus first, as a card pulled from its slot.
  virtual ~PciFunction();
  PciFunction(const PciFunction &) = delete;
  PciFunction &operator=(const PciFunction &) = delete;

  // Configuration cycles, as the bus delivers them. Bytes past the end of the space read all ones.
  std::uint32_t ConfigRead(std::uint16_t Register, std::uint8_t Width) const;
  void ConfigWrite(std::uint16_t Register, std::uint8_t Width, std::uint32_t Value);

  // What firmware left behind before the code under test runs: sets the register as it is,
  // write masks aside, and lets the host re-decode.
  void Preset(std::uint16_t Register, std::uint8_t Width, std::uint32_t Value);
  std::uint32_t Peek(std::uint16_t Register, std::uint8_t Width) const { return ConfigRead(Register, Width); }

  std::uint16_t Command() const { return static_cast<std::uint16_t>(Peek(Offset(PciConfig::Command), 2)); }
  bool CommandHas(PciCommand Bit) const { return (Command() & static_cast<std::uint16_t>(Bit)) != 0; }
  // Without a power-management register a function is always in D0.
  std::uint8_t PowerState() const;
  bool InD0() const { return PowerState() == 0; }
  std::uint16_t PowerManagementRegister() const { return PowerManagementRegister_; }

  // Ranges the function answers on its own bus right now.
  virtual void Decodes(std::vector<PciDecode> &Ranges) { (void)Ranges; }
  virtual PciBridge *AsBridge() { return nullptr; }

 protected:
  // Declares a register: its reset value and which of its bits software may change.
  void Define(std::uint16_t Register, std::uint8_t Width, std::uint32_t Initial, std::uint32_t Writable,
              std::uint32_t WriteOneToClear = 0);
  // A power-management control/status register at Register (No_Soft_Reset set: leaving D3hot
  // keeps the configuration), starting in State.
  void DefinePowerManagement(std::uint16_t Register, std::uint8_t State);

 private:
  friend class PciHost;
  friend class PciBridge;
  friend class PciSegment;
  void AttachTo(PciHost *Host);

  static constexpr std::size_t kSize = 4096;
  std::array<std::uint8_t, kSize> Bytes_{};
  std::array<std::uint8_t, kSize> Writable_{};
  std::array<std::uint8_t, kSize> WriteOneToClear_{};
  std::uint16_t PowerManagementRegister_ = 0;
  PciHost *Host_ = nullptr;
  PciSegment *Segment_ = nullptr;
};

// Functions on one bus segment, by device and function number.
class PciSegment {
 public:
  PciSegment() = default;
  ~PciSegment();
  PciSegment(const PciSegment &) = delete;
  PciSegment &operator=(const PciSegment &) = delete;

  void Attach(std::uint8_t Device, std::uint8_t Function, PciFunction &Target);
  void Remove(PciFunction &Target);
  PciFunction *At(std::uint8_t Device, std::uint8_t Function) const;
  const std::map<std::pair<std::uint8_t, std::uint8_t>, PciFunction *> &Functions() const { return Functions_; }

 private:
  std::map<std::pair<std::uint8_t, std::uint8_t>, PciFunction *> Functions_;
};

// The host bridge: owns the root bus (bus 0), answers configuration cycles from both mechanisms,
// and keeps the board's I/O and memory buses in line with what every function decodes.
class PciHost {
 public:
  // The PCI Express window covers 256 buses at EcamBase.
  PciHost(Board &Owner, std::uint64_t EcamBase);
  ~PciHost();
  PciHost(const PciHost &) = delete;
  PciHost &operator=(const PciHost &) = delete;

  void Attach(std::uint8_t Device, std::uint8_t Function, PciFunction &Target);

  // Where a configuration register sits in the PCI Express window.
  std::uint64_t Ecam(unsigned Bus, unsigned Device, unsigned Function, unsigned Register) const;
  std::uint64_t EcamBase() const { return EcamBase_; }

  // A configuration cycle as the root complex issues it: routed down the bridges whose bus range
  // holds Bus. Nobody there: reads all ones, writes are dropped.
  std::uint32_t ConfigRead(std::uint8_t Bus, std::uint8_t Device, std::uint8_t Function, std::uint16_t Register,
                           std::uint8_t Width);
  void ConfigWrite(std::uint8_t Bus, std::uint8_t Device, std::uint8_t Function, std::uint16_t Register,
                   std::uint8_t Width, std::uint32_t Value);
  PciFunction *Find(std::uint8_t Bus, std::uint8_t Device, std::uint8_t Function) const;

  // Re-derives the I/O and memory claims after any configuration change.
  void Reroute();

 private:
  class ConfigPorts;
  class ExpressWindow;
  class Forward;

  Board &Owner_;
  std::uint64_t EcamBase_;
  PciSegment Root_;
  std::unique_ptr<ConfigPorts> Ports_;
  std::unique_ptr<ExpressWindow> Window_;
  std::vector<std::unique_ptr<Forward>> Claims_;
};

// PCI_LIB_ADDRESS-style encoding inside the window: 1 MiB per bus, 32 KiB per device, 4 KiB per
// function.
constexpr std::uint64_t EcamOffset(unsigned Bus, unsigned Device, unsigned Function, unsigned Register) {
  return (std::uint64_t{Bus & 0xFFu} << 20) | (std::uint64_t{Device & 0x1Fu} << 15) |
         (std::uint64_t{Function & 0x7u} << 12) | (Register & 0xFFFu);
}

// The value software writes to 0xCF8 to reach a register through 0xCFC.
constexpr std::uint32_t ConfigAddress(unsigned Bus, unsigned Device, unsigned Function, unsigned Register) {
  return 0x80000000u | ((Bus & 0xFFu) << 16) | ((Device & 0x1Fu) << 11) | ((Function & 0x7u) << 8) | (Register & 0xFCu);
}

}  // namespace Sim

#endif  // SIMULATOR_PCI_H_
