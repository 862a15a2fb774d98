/*
 * Models a 16550 as register state that changes only through bus accesses and the setup calls. The
 * kDlab bit of line control decides whether the first two offsets reach the divisor or the data
 * and interrupt enable registers. Each data byte written is logged with the divisor and line
 * control in force at that moment. No clock runs: a busy transmitter lasts for a number of line
 * status reads.
 */
#include "Uart16550Device.h"

namespace Sim {

namespace {
constexpr std::uint8_t kFifoResetBits = 0x06;
constexpr std::uint8_t kDeltaCts = 0x01;
constexpr std::uint8_t kDeltaDsr = 0x02;
constexpr std::uint8_t kInterruptEnableBits = 0x0F;  // the upper four read 0 on a 16550A
constexpr std::uint8_t kModemControlBits = 0x1F;
}  // namespace

// Fills the fields directly instead of going through Write, so a FifoControl of 0x07 turns the
// FIFOs on without counting a reset.
Uart16550 Uart16550::Programmed(std::uint16_t Divisor, std::uint8_t LineControlValue, std::uint8_t FifoControl) {
  Uart16550 Port;
  Port.DivisorLow_ = static_cast<std::uint8_t>(Divisor);
  Port.DivisorHigh_ = static_cast<std::uint8_t>(Divisor >> 8);
  Port.LineControl_ = LineControlValue;
  Port.FifosEnabled_ = (FifoControl & kFifoEnable) != 0;
  return Port;
}

// Each call uses up one held read: after a hold of 2, two reads show the held bits clear and the
// third shows both set. A kForever hold never runs down.
std::uint8_t Uart16550::ReadLineStatus() {
  std::uint8_t Status = kHoldingEmpty | kTransmitterEmpty;
  if (HeldReads_ != 0) {
    Status &= static_cast<std::uint8_t>(~HeldBits_);
    if (HeldReads_ != kForever) {
      HeldReads_--;
    }
  }
  return Status;
}

std::uint64_t Uart16550::Read(std::uint64_t Offset, std::uint8_t) {
  const bool Dlab = (LineControl_ & kDlab) != 0;
  switch (Offset) {
    case Data:
      return Dlab ? DivisorLow_ : 0;
    case InterruptEnable:
      return Dlab ? DivisorHigh_ : InterruptEnable_;
    case Identification:
      if (IdentificationOverride_) {
        return *IdentificationOverride_;
      }
      return (FifosEnabled_ ? kFifosEnabled : 0) | kNoInterrupt;
    case LineControl:
      return LineControl_;
    case ModemControl:
      return ModemControl_;
    case LineStatus:
      return ReadLineStatus();
    case ModemStatus: {
      const std::uint8_t Status = static_cast<std::uint8_t>((Cts_ ? kCts : 0) | (Dsr_ ? kDsr : 0) | ModemDeltas_);
      // Reading clears the deltas, so a second read shows the line levels alone.
      ModemDeltas_ = 0;
      return Status;
    }
    case Scratch:
      return Scratch_;
    default:
      return AllOnes(1);
  }
}

void Uart16550::Write(std::uint64_t Offset, std::uint8_t, std::uint64_t Value) {
  const std::uint8_t Byte = static_cast<std::uint8_t>(Value);
  const bool Dlab = (LineControl_ & kDlab) != 0;
  switch (Offset) {
    case Data:
      if (Dlab) {
        DivisorLow_ = Byte;
      } else {
        Sent_.push_back({Byte, Divisor(), LineControl_});
        // A new hold replaces what is left of an earlier one; with a count of 0, a hold set by
        // HoldBusy stays.
        if (BusyAfterByteReads_ != 0) {
          HoldBusy(BusyAfterByteBits_, BusyAfterByteReads_);
        }
      }
      break;
    case InterruptEnable:
      if (Dlab) {
        DivisorHigh_ = Byte;
      } else {
        InterruptEnable_ = Byte & kInterruptEnableBits;
      }
      break;
    case Identification:  // FIFO control; the reset bits clear themselves
      FifosEnabled_ = (Byte & kFifoEnable) != 0;
      // Setting both reset bits in one write counts as one reset.
      if ((Byte & kFifoResetBits) != 0) {
        FifoResets_++;
      }
      break;
    case LineControl:
      LineControl_ = Byte;
      break;
    case ModemControl:
      ModemControl_ = Byte & kModemControlBits;
      break;
    case Scratch:
      Scratch_ = Byte;
      break;
    default:  // line and modem status are read-only
      break;
  }
}

void Uart16550::HoldBusy(std::uint8_t Bits, unsigned Reads) {
  HeldBits_ = Bits & (kHoldingEmpty | kTransmitterEmpty);
  HeldReads_ = Reads;
}

void Uart16550::BusyAfterEachByte(std::uint8_t Bits, unsigned Reads) {
  BusyAfterByteBits_ = Bits;
  BusyAfterByteReads_ = Reads;
}

// Deltas build up until modem status is read: a line that drops and returns between reads still
// shows its delta.
void Uart16550::SetLines(bool ClearToSend, bool DataSetReady) {
  if (ClearToSend != Cts_) {
    ModemDeltas_ |= kDeltaCts;
  }
  if (DataSetReady != Dsr_) {
    ModemDeltas_ |= kDeltaDsr;
  }
  Cts_ = ClearToSend;
  Dsr_ = DataSetReady;
}

std::string Uart16550::SentText() const {
  std::string Text;
  for (const SentByte &Entry : Sent_) {
    Text.push_back(static_cast<char>(Entry.value));
  }
  return Text;
}

}  // namespace Sim
