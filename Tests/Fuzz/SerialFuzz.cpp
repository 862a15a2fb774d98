// The board hook, SerialPortInitialize and a run of SerialPortWrite calls, over arbitrary values
// read back from the super I/O, the CMOS and the UART. The devices here are not models of any
// part: every read returns the next value of a pool the input supplies, except that line status
// and modem status read "ready" once an arbitrary number of reads has gone by, so every wait ends.
// What the code may do with those values is checked from the outside: the ports it touches, the
// bytes the UART receives, and the values it returns.
//
// Input: a flags byte (bit 0 memory-mapped, bit 1 flow control, bit 2 cable detection, bits 3-4
// the register base, bit 5 DLAB left set), FIFO control, extended FIFO depth (16 bits), line
// control, the busy counts of line status and modem status (16 bits each), the value pool (a
// length byte and the values), then the writes: a kind byte (0 for a NULL buffer), a length (16
// bits) and the bytes.
#include <Library/PcdLib.h>
#include <Library/PlatformHookLib.h>
#include <Library/SerialPortLib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "PcdFixture.h"
#include "Simulator/Board.h"

namespace {

using Fuzz::Require;

constexpr std::uint64_t kCmosPorts = 0x70;
constexpr std::uint64_t kSuperIoPorts = 0x370;
constexpr std::uint64_t kPciConfigAddress = 0xCF8;
constexpr std::uint64_t kPciConfigData = 0xCFC;

struct POOL {
  std::string Values;
  std::size_t Next = 0;
  std::uint8_t Take() {
    if (Values.empty()) {
      return 0;
    }
    return static_cast<std::uint8_t>(Values[Next++ % Values.size()]);
  }
};

// Answers every read from the pool.
class PoolDevice : public Sim::Device {
 public:
  explicit PoolDevice(POOL &Pool) : Pool_(Pool) {}
  std::uint64_t Read(std::uint64_t, std::uint8_t) override { return Pool_.Take(); }
  void Write(std::uint64_t, std::uint8_t, std::uint64_t) override {}

 private:
  POOL &Pool_;
};

struct SETTINGS {
  bool FlowControl;
  bool DetectCable;
  std::size_t Depth;
};

// Whether the modem-status value lets a byte go, as the flow-control settings define it.
bool Permits(const SETTINGS &Settings, std::uint8_t ModemStatus) {
  if (!Settings.FlowControl) {
    return true;
  }
  std::uint8_t Lines = ModemStatus & 0x30;
  return Settings.DetectCable ? Lines == 0x30 : Lines != 0x20;
}

// A UART that reads whatever the pool says, holds line status and modem status busy for a set
// number of reads, and keeps what it is sent: bytes written to offset 0 while the last line
// control written had DLAB clear.
class PoolUart : public Sim::Device {
 public:
  PoolUart(POOL &Pool, const SETTINGS &Settings, bool Dlab, unsigned LineBusy, unsigned ModemBusy)
      : Pool_(Pool), Settings_(Settings), Dlab_(Dlab), LineBusy_(LineBusy), ModemBusy_(ModemBusy) {}

  std::vector<std::uint8_t> Received;
  std::vector<std::uint8_t> Identifications;  // every interrupt-identification value read
  std::vector<std::uint8_t> LineControlReads;
  std::vector<std::uint8_t> LineControlWrites;
  std::vector<std::uint8_t> DivisorReads;   // high byte, then low byte, while DLAB was set
  std::vector<std::uint8_t> DivisorWrites;  // in the order written
  std::vector<std::uint8_t> FifoControlWrites;
  std::vector<std::uint8_t> ModemControlWrites;
  std::optional<std::uint8_t> LastLineStatus;
  bool Sending = false;  // inside SerialPortWrite

  bool Dlab() const { return Dlab_; }

  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override {
    Require(Width == 1, "UART registers are read a byte at a time");
    std::uint8_t Value = Pool_.Take();
    switch (Offset) {
      case 0:
      case 1:
        if (Dlab_) {
          DivisorReads.push_back(Value);
        }
        break;
      case 2:
        Identifications.push_back(Value);
        ChunkReady_ = false;
        SentInChunk_ = 0;
        break;
      case 3:
        LineControlReads.push_back(Value);
        break;
      case 5:
        if (LineBusy_ > 0) {
          LineBusy_--;
        } else {
          Value |= 0x60;
        }
        LastLineStatus = Value;
        ChunkReady_ |= (Value & 0x40) != 0;
        break;
      case 6:
        if (ModemBusy_ > 0) {
          ModemBusy_--;
        } else {
          Value |= 0x30;
        }
        MayTransmit_ = Permits(Settings_, Value);
        break;
      default:
        break;
    }
    return Value;
  }

  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override {
    Require(Width == 1, "UART registers are written a byte at a time");
    const std::uint8_t Byte = static_cast<std::uint8_t>(Value);
    switch (Offset) {
      case 0:
      case 1:
        if (Dlab_) {
          DivisorWrites.push_back(Byte);
          break;
        }
        if (Offset == 0) {
          Require(Sending, "no byte is sent outside SerialPortWrite");
          Require(ChunkReady_, "each chunk waits for the transmitter to empty");
          Require(++SentInChunk_ <= Settings_.Depth, "no chunk exceeds the transmit depth");
          Require(!Settings_.FlowControl || MayTransmit_, "no byte goes while flow control holds it");
          MayTransmit_ = false;
          Received.push_back(Byte);
        }
        break;
      case 2:
        FifoControlWrites.push_back(Byte);
        break;
      case 3:
        LineControlWrites.push_back(Byte);
        Dlab_ = (Byte & 0x80) != 0;
        break;
      case 4:
        ModemControlWrites.push_back(Byte);
        break;
      default:
        break;
    }
  }

 private:
  POOL &Pool_;
  const SETTINGS &Settings_;
  bool Dlab_;
  unsigned LineBusy_;
  unsigned ModemBusy_;
  bool ChunkReady_ = false;
  std::size_t SentInChunk_ = 0;
  bool MayTransmit_ = false;
};

bool IsHookPort(const Sim::Access &Access) {
  return Access.space == Sim::Space::Io && (Access.address == kPciConfigAddress || Access.address == kPciConfigData ||
                                            Access.address == kSuperIoPorts || Access.address == kSuperIoPorts + 1);
}

bool IsCmosPort(const Sim::Access &Access) {
  return Access.space == Sim::Space::Io && (Access.address == kCmosPorts || Access.address == kCmosPorts + 1);
}

bool IsUartRegister(const Sim::Access &Access, bool Memory, std::uint64_t Base) {
  if (Access.space != (Memory ? Sim::Space::Memory : Sim::Space::Io)) {
    return false;
  }
  std::uint64_t Start = Memory ? Base : (Base & 0xFFFF);
  return Access.address >= Start && Access.address < Start + 8;
}

// The hook: two configuration-port writes, then only the super I/O; the serial ports' table goes
// in unless either activate register reads exactly 1.
void CheckHook(const std::vector<Sim::Access> &Trace, std::size_t &Index) {
  Require(Trace.size() >= 2 && Trace[0] == Sim::IoWrite(kPciConfigAddress, 4, 0x8000F880) &&
              Trace[1] == Sim::IoWrite(kPciConfigData, 4, 0x040B1010),
          "the LPC decode goes out first, in one write");
  std::vector<std::uint8_t> DataReads;
  unsigned DataWrites = 0;
  for (Index = 2; Index < Trace.size() && IsHookPort(Trace[Index]); Index++) {
    const Sim::Access &Access = Trace[Index];
    Require(Access.address == kSuperIoPorts || Access.address == kSuperIoPorts + 1, "the hook talks to the super I/O");
    Require(Access.width == 1, "super I/O accesses are bytes");
    if (Access.address == kSuperIoPorts + 1) {
      if (Access.op == Sim::Op::Read) {
        DataReads.push_back(static_cast<std::uint8_t>(Access.value));
      } else {
        DataWrites++;
      }
    }
  }
  Require(DataReads.size() == 7, "five read-modify-writes and two activate reads");
  const bool Placed = DataReads[5] == 0x01 || DataReads[6] == 0x01;
  Require(DataWrites == (Placed ? 7u : 17u), "the serial ports are placed unless one already is");
}

constexpr std::uint16_t CmosDivisor(std::uint8_t Selection) {
  constexpr std::uint16_t kDivisors[] = {1, 2, 6, 12};  // 115200, 57600, 19200, 9600
  return kDivisors[(Selection >> 1) & 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  Fuzz::Input In(Data, Size);
  const std::uint8_t Flags = In.Byte();
  const bool Memory = (Flags & 0x01) != 0;
  const std::uint8_t FifoControl = In.Byte();
  const std::uint32_t Extended = In.U16() % 300;
  const std::uint8_t LineControl = In.Byte();
  const unsigned LineBusy = In.U16() % 4096;
  const unsigned ModemBusy = In.U16() % 4096;
  if ((FifoControl & 0x21) == 0x21 && Extended == 0) {
    return -1;  // the firmware build refuses this configuration
  }
  static constexpr std::uint64_t kIoBases[] = {0x3F8, 0x2F8, 0, 0x3E8};
  static constexpr std::uint64_t kMemoryBases[] = {0xFED00000, 0x3F8, 0, 0xFE000000000ULL};
  const std::uint64_t Base = (Memory ? kMemoryBases : kIoBases)[(Flags >> 3) & 3];

  SETTINGS Settings{(Flags & 0x02) != 0, (Flags & 0x04) != 0, 1};
  if ((FifoControl & 0x01) != 0) {
    Settings.Depth = (FifoControl & 0x20) != 0 ? Extended : 16;
  }

  POOL Pool{In.Text()};
  Sim::Board Board;
  PoolDevice Cmos(Pool);
  PoolDevice SuperIo(Pool);
  PoolUart Uart(Pool, Settings, (Flags & 0x20) != 0, LineBusy, ModemBusy);
  Board.Io.Claim(kCmosPorts, 2, Cmos);
  Board.Io.Claim(kSuperIoPorts, 2, SuperIo);
  if (Base != 0) {
    (Memory ? Board.Memory : Board.Io).Claim(Memory ? Base : Base & 0xFFFF, 8, Uart);
  }

  PcdGuard Pcd;
  gPcd.PcdSerialUseMmio = Memory;
  gPcd.PcdSerialRegisterBase = Base;
  gPcd.PcdSerialFifoControl = FifoControl;
  gPcd.PcdSerialExtendedTxFifoSize = Extended;
  gPcd.PcdSerialLineControl = LineControl;
  gPcd.PcdSerialUseHardwareFlowControl = Settings.FlowControl;
  gPcd.PcdSerialDetectCable = Settings.DetectCable;

  // Initialisation: the hook, the CMOS, and the UART programmed unless it already is.
  const RETURN_STATUS Status = SerialPortInitialize();
  const std::vector<Sim::Access> Start = Board.Trace();
  std::size_t Index = 0;
  CheckHook(Start, Index);
  Require(Status == (Base != 0 ? RETURN_SUCCESS : RETURN_DEVICE_ERROR), "initialisation fails only without a UART");
  std::vector<Sim::Access> Cmos_;
  for (; Index < Start.size(); Index++) {
    Require(IsCmosPort(Start[Index]) || IsUartRegister(Start[Index], Memory, Base),
            "after the hook, initialisation touches only the CMOS and the UART");
    if (IsCmosPort(Start[Index])) {
      Cmos_.push_back(Start[Index]);
    }
  }
  if (Base == 0) {
    Require(Start.size() == Index && Cmos_.empty(), "without a UART nothing past the hook is touched");
  } else {
    Require(Cmos_.size() == 2 && Cmos_[0] == Sim::IoWrite(kCmosPorts, 1, 0x6F) && Cmos_[1].op == Sim::Op::Read &&
                Cmos_[1].address == kCmosPorts + 1,
            "the baud selection is read once from CMOS register 0x6F");
    const std::uint16_t Divisor = CmosDivisor(static_cast<std::uint8_t>(Cmos_[1].value));
    Require(Uart.LineControlReads.size() >= 1 && Uart.DivisorReads.size() == 2, "line control and latch are read");
    const bool Initialised = (Uart.LineControlReads[0] & 0x3F) == (LineControl & 0x3F) &&
                             (Uart.DivisorReads[0] << 8 | Uart.DivisorReads[1]) == Divisor;
    if (Initialised) {
      Require(Uart.DivisorWrites.empty() && Uart.FifoControlWrites.empty() && Uart.ModemControlWrites.empty(),
              "a port that already runs at the selected rate and format is left alone");
    } else {
      const std::vector<std::uint8_t> Latch = {static_cast<std::uint8_t>(Divisor >> 8),
                                               static_cast<std::uint8_t>(Divisor)};
      const std::vector<std::uint8_t> Fifo = {0x00, static_cast<std::uint8_t>(FifoControl & 0x21)};
      Require(Uart.DivisorWrites == Latch, "the divisor the CMOS selects is programmed");
      Require(!Uart.LineControlWrites.empty() && Uart.LineControlWrites.back() == (LineControl & 0x3F),
              "the configured format, DLAB clear");
      Require(Uart.FifoControlWrites == Fifo && Uart.ModemControlWrites == std::vector<std::uint8_t>{0},
              "FIFOs off, then on without reset bits; modem control 0");
    }
    Require(!Uart.Dlab(), "initialisation leaves DLAB clear");
  }
  Require(Uart.Received.empty(), "initialisation sends nothing");

  // Writes: every byte the UART receives is the caller's, in order, once.
  Uart.Sending = true;
  for (unsigned Call = 0; Call < 8 && !In.Empty(); Call++) {
    const std::uint8_t Kind = In.Byte();
    std::vector<std::uint8_t> Bytes(In.U16() % 700);
    for (std::uint8_t &Byte : Bytes) {
      Byte = In.Byte();
    }
    const std::size_t TraceBefore = Board.Trace().size();
    const std::size_t ReceivedBefore = Uart.Received.size();
    const std::size_t ChecksBefore = Uart.Identifications.size();
    std::uint8_t Spare = 0;  // an empty vector's data() may be NULL; a flush has a buffer
    UINTN Result = SerialPortWrite(Kind == 0 ? nullptr : Bytes.empty() ? &Spare : Bytes.data(), Bytes.size());
    std::vector<std::uint8_t> Got(Uart.Received.begin() + ReceivedBefore, Uart.Received.end());
    std::vector<std::uint8_t> Checks(Uart.Identifications.begin() + ChecksBefore, Uart.Identifications.end());

    if (Kind == 0 || Base == 0) {
      Require(Result == 0 && Got.empty(), "no buffer or no UART: nothing sent, 0 returned");
      for (std::size_t Access = TraceBefore; Access < Board.Trace().size(); Access++) {
        Require(Kind != 0, "a NULL buffer touches nothing");
        Require(!IsUartRegister(Board.Trace()[Access], Memory, Base), "without a UART no register is touched");
      }
      continue;
    }
    for (std::size_t Access = TraceBefore; Access < Board.Trace().size(); Access++) {
      Require(IsUartRegister(Board.Trace()[Access], Memory, Base), "a write touches only the UART");
    }
    if (Bytes.empty()) {
      Require(Result == 0 && Got.empty(), "a flush sends nothing and returns 0");
      Require(Uart.LastLineStatus && (*Uart.LastLineStatus & 0x60) == 0x60, "a flush waits for the transmitter");
      continue;
    }
    Require(Result == 0 || Result == Bytes.size(), "a write returns all or nothing, never a part",
            std::to_string(Result) + " of " + std::to_string(Bytes.size()));
    Require(Got.size() <= Bytes.size() && std::equal(Got.begin(), Got.end(), Bytes.begin()),
            "the UART receives the caller's bytes, in order, once");
    Require(!Checks.empty(), "each chunk checks the FIFOs");
    for (std::size_t Check = 0; Check + 1 < Checks.size(); Check++) {
      Require((Checks[Check] & 0xC0) != 0, "only a failed FIFO check ends a write early");
    }
    if (Result == Bytes.size()) {
      Require(Got.size() == Bytes.size(), "a full count means every byte went out");
      Require((Checks.back() & 0xC0) != 0, "every chunk of a full write passed its check");
      Require(Checks.size() == (Bytes.size() + Settings.Depth - 1) / Settings.Depth, "one check per chunk");
    } else {
      Require((Checks.back() & 0xC0) == 0, "0 means a FIFO check failed");
      Require(Got.size() == (Checks.size() - 1) * Settings.Depth, "chunks before the failed check went out whole");
    }
  }
  return 0;
}
