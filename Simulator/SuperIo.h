// A super I/O controller in the ISA Plug and Play configuration layout, reached through an index
// port and the data port after it (0x370/0x371 on the boards modelled here). Registers below 0x30
// are global; register 0x07 selects the logical device whose registers 0x30-0xFF the data port
// reaches. Which registers exist, what they hold and which of their bits take a write are set by
// the test, as they differ from one part to the next; an absent register reads all ones and
// ignores writes. No configuration-mode key is modelled: the registers always answer.
//
// A UART may be attached to a logical device: it answers on the I/O bus at the base held in the
// device's registers 0x60/0x61 while bit 0 of its activate register (0x30) is set.
#ifndef SIMULATOR_SUPER_IO_H_
#define SIMULATOR_SUPER_IO_H_

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Board.h"
#include "Uart16550Device.h"

namespace Sim {

class SuperIo : public Device {
 public:
  // Defined here from the part's configuration layout, never taken from the libraries' register headers: this model
  // is the oracle the libraries are checked against, and one that shared their constants could not
  // catch a wrong one.
  static constexpr std::uint8_t kSelect = 0x07;
  static constexpr std::uint8_t kActivate = 0x30;
  static constexpr std::uint8_t kBaseHigh = 0x60;
  static constexpr std::uint8_t kBaseLow = 0x61;
  static constexpr std::uint8_t kFirstDeviceRegister = 0x30;

  SuperIo();

  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override;
  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override;

  // A register of a logical device (Index 0x30 and up) or, with Index below 0x30, a global one
  // (LogicalDevice is then ignored). Bits outside Writable keep Value whatever is written.
  void Define(std::uint8_t LogicalDevice, std::uint8_t Index, std::uint8_t Value, std::uint8_t Writable = 0xFF);
  std::optional<std::uint8_t> Value(std::uint8_t LogicalDevice, std::uint8_t Index) const;
  std::uint8_t Selected() const;

  // Defines the device's activate and base registers (inactive, base 0) unless already defined.
  void AttachUart(std::uint8_t LogicalDevice, Uart16550 &Uart, Bus &Io);

 private:
  struct REGISTER {
    std::uint8_t Value;
    std::uint8_t Writable;
  };
  struct ATTACHED {
    std::uint8_t LogicalDevice;
    Uart16550 *Uart;
    Bus *Io;
  };
  using KEY = std::pair<int, std::uint8_t>;
  static constexpr int kGlobal = -1;
  KEY KeyOf(std::uint8_t LogicalDevice, std::uint8_t Index) const;
  void Decode(const ATTACHED &Entry);

  std::map<KEY, REGISTER> Registers_;
  std::vector<ATTACHED> Attached_;
  std::uint8_t Index_ = 0;
};

}  // namespace Sim

#endif  // SIMULATOR_SUPER_IO_H_
