// A 16550A UART as its datasheet describes the eight byte registers: offsets 0 and 1 reach the
// divisor latch while DLAB (line control bit 7) is set, offset 2 reads interrupt identification
// and writes FIFO control, and so on. Transmission takes no time unless a test holds the line
// status busy; every byte written to the transmit holding register is captured together with the
// divisor and line control it went out with. Reception and interrupts are not modelled: the
// receive buffer reads 0 and interrupt identification always says "no interrupt pending".
#ifndef SIMULATOR_UART16550_DEVICE_H_
#define SIMULATOR_UART16550_DEVICE_H_

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"

namespace Sim {

class Uart16550 : public Device {
 public:
  // Register offsets and bits, named as the datasheet does.
  // Defined here from the datasheet, never taken from the libraries' register headers: this model
  // is the oracle the libraries are checked against, and one that shared their constants could not
  // catch a wrong one.
  enum Offset : std::uint8_t {
    Data = 0,
    InterruptEnable = 1,
    Identification = 2,
    LineControl = 3,
    ModemControl = 4,
    LineStatus = 5,
    ModemStatus = 6,
    Scratch = 7
  };
  static constexpr std::uint8_t kDlab = 0x80;
  static constexpr std::uint8_t kFifoEnable = 0x01;
  static constexpr std::uint8_t kFifosEnabled = 0xC0;  // identification bits while FIFOs are on
  static constexpr std::uint8_t kNoInterrupt = 0x01;
  static constexpr std::uint8_t kHoldingEmpty = 0x20;      // THRE
  static constexpr std::uint8_t kTransmitterEmpty = 0x40;  // TEMT
  static constexpr std::uint8_t kCts = 0x10;
  static constexpr std::uint8_t kDsr = 0x20;
  static constexpr unsigned kForever = std::numeric_limits<unsigned>::max();

  struct SentByte {
    std::uint8_t value;
    std::uint16_t divisor;
    std::uint8_t lineControl;
    friend bool operator==(const SentByte &, const SentByte &) = default;
  };

  // Power-on state: every register 0 but identification (0x01) and line status (0x60); the
  // divisor latch holds 0 until programmed.
  Uart16550() = default;

  // A port somebody already programmed, as firmware that ran before leaves it.
  static Uart16550 Programmed(std::uint16_t Divisor, std::uint8_t LineControlValue, std::uint8_t FifoControl);

  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override;
  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override;

  // Line status bits (THRE and/or TEMT) read clear for the next Reads reads of line status, or
  // for ever with kForever; 0 releases them.
  void HoldBusy(std::uint8_t Bits, unsigned Reads);
  // Line status bits read clear for Reads reads after every transmitted byte, as a real
  // transmitter is busy while it shifts the byte out. 0 (the default) sends instantly.
  void BusyAfterEachByte(std::uint8_t Bits, unsigned Reads);

  // Modem-status input lines. A change sets the matching delta bit until modem status is read.
  void SetLines(bool ClearToSend, bool DataSetReady);

  // Interrupt identification reads this value instead of the modelled one, for parts whose
  // FIFO bits differ from the 16550A's (the original 16550 sets only 0x80).
  void OverrideIdentification(std::optional<std::uint8_t> Value) { IdentificationOverride_ = Value; }

  std::uint16_t Divisor() const { return static_cast<std::uint16_t>(DivisorHigh_ << 8 | DivisorLow_); }
  std::uint8_t LineControlValue() const { return LineControl_; }
  std::uint8_t ModemControlValue() const { return ModemControl_; }
  std::uint8_t InterruptEnableValue() const { return InterruptEnable_; }
  bool FifosEnabled() const { return FifosEnabled_; }
  // How often FIFO control was written with either reset bit (0x02 receive, 0x04 transmit) set.
  unsigned FifoResets() const { return FifoResets_; }

  const std::vector<SentByte> &Sent() const { return Sent_; }
  std::string SentText() const;
  void ClearSent() { Sent_.clear(); }

 private:
  std::uint8_t ReadLineStatus();

  std::uint8_t DivisorLow_ = 0;
  std::uint8_t DivisorHigh_ = 0;
  std::uint8_t InterruptEnable_ = 0;
  std::uint8_t LineControl_ = 0;
  std::uint8_t ModemControl_ = 0;
  std::uint8_t Scratch_ = 0;
  bool FifosEnabled_ = false;
  unsigned FifoResets_ = 0;
  bool Cts_ = false;
  bool Dsr_ = false;
  std::uint8_t ModemDeltas_ = 0;
  std::optional<std::uint8_t> IdentificationOverride_;

  std::uint8_t HeldBits_ = 0;
  unsigned HeldReads_ = 0;
  std::uint8_t BusyAfterByteBits_ = 0;
  unsigned BusyAfterByteReads_ = 0;

  std::vector<SentByte> Sent_;
};

}  // namespace Sim

#endif  // SIMULATOR_UART16550_DEVICE_H_
