// The PCI UART locator over arbitrary configuration-space contents along arbitrary path tables
// that pass the firmware build's rules. Configuration space here is a flat store of bytes, not a
// model of any device: whatever the input says the functions on the path hold, they hold, and any
// other function is absent. The expected outcome is worked out here, in address terms, from the
// path and those bytes.
//
// Input: a flags byte (bit 0: memory-mapped registers), the value PcdSerialRegisterBase gives an
// unset BAR, the number of path entries, each entry (device, function, power-management offset),
// then for each entry in order 64 bytes of configuration header and its power-management register.
#include <Library/PcdLib.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ConfigurationRules.h"
#include "FuzzInput.h"
#include "PcdFixture.h"
#include "Library/UartSerialPortLib/PciUartLocator.h"
#include "Simulator/Board.h"

namespace {

using Fuzz::Require;

constexpr std::uint64_t kWindowLength = 256ULL << 20;
constexpr std::uint16_t kCommand = 0x04;
constexpr std::uint16_t kBar0 = 0x10;

std::uint64_t FunctionKey(unsigned Bus, unsigned Device, unsigned Function) {
  return (std::uint64_t{Bus & 0xFF} << 8) | ((Device & 0x1F) << 3) | (Function & 0x7);
}

struct WRITE {
  std::uint64_t function;
  std::uint16_t offset;
  std::uint8_t width;
  std::uint32_t before;
  std::uint32_t after;
};

// Configuration space of the functions on the path; every other function reads as absent, and any
// access to one is a fault of the code under test.
class ConfigSpace : public Sim::Device {
 public:
  std::map<std::uint64_t, std::array<std::uint8_t, 4096>> Functions;
  std::vector<std::string> Strays;
  std::vector<WRITE> Writes;
  std::optional<std::uint64_t> UartRegister;  // a UART register that happens to sit in the window

  std::uint32_t Get(std::uint64_t Function, std::uint16_t Offset, std::uint8_t Width) const {
    const auto &Bytes = Functions.at(Function);
    std::uint32_t Value = 0;
    for (unsigned Index = 0; Index < Width; Index++) {
      Value |= std::uint32_t{Bytes[Offset + Index]} << (8 * Index);
    }
    return Value;
  }

  std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) override {
    std::uint64_t Function = Offset >> 12;
    if (!Reachable(Offset, Width, "read")) {
      return Sim::AllOnes(Width);
    }
    return Get(Function, Offset & 0xFFF, Width);
  }

  void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) override {
    if (!Reachable(Offset, Width, "write")) {
      return;
    }
    std::uint64_t Function = Offset >> 12;
    std::uint16_t Register = Offset & 0xFFF;
    WRITE Entry{Function, Register, Width, Get(Function, Register, Width), static_cast<std::uint32_t>(Value)};
    Writes.push_back(Entry);
    // A BAR's type bits are wired, whatever is written: bit 0 says I/O, and an I/O BAR keeps bit
    // 1, a memory BAR bits 1-3.
    if (Register >= kBar0 && Register < kBar0 + 24 && Width == 4 && (Register & 3) == 0) {
      std::uint32_t Wired = (Entry.before & 1) != 0 ? 0x3 : 0xF;
      Value = (Value & ~Wired) | (Entry.before & Wired);
    }
    for (unsigned Index = 0; Index < Width; Index++) {
      Functions.at(Function)[Register + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
    }
  }

 private:
  bool Reachable(std::uint64_t Offset, std::uint8_t Width, const char *What) {
    if (UartRegister && Offset == *UartRegister) {
      return false;
    }
    if (Functions.count(Offset >> 12) == 0 || (Offset & 0xFFF) + Width > 0x1000) {
      Strays.push_back(std::string(What) + " at window offset " + std::to_string(Offset));
      return false;
    }
    return true;
  }
};

struct ENTRY {
  std::uint8_t Device;
  std::uint8_t Function;
  std::uint16_t PowerManagementRegister;
  std::uint8_t Bus = 0;  // as the bridges above it say
  std::uint64_t Key = 0;
};

struct RANGE {
  std::uint64_t First;
  std::uint64_t Last;
  bool Holds(std::uint64_t Address) const { return Address >= First && Address <= Last; }
  bool Inside(const RANGE &Parent) const { return First <= Last && First >= Parent.First && Last <= Parent.Last; }
};

// The range of addresses a bridge passes on, from its window registers.
RANGE BridgeWindow(const ConfigSpace &Space, std::uint64_t Bridge, bool Memory) {
  if (Memory) {
    std::uint64_t Base = Space.Get(Bridge, 0x20, 2) & 0xFFF0;
    std::uint64_t Limit = Space.Get(Bridge, 0x22, 2) & 0xFFF0;
    return {Base << 16, (Limit << 16) | 0xFFFFF};
  }
  auto Half = [&](std::uint16_t Low, std::uint16_t Upper) {
    std::uint64_t Byte = Space.Get(Bridge, Low, 1);
    std::uint64_t Address = (Byte & 0xF0) << 8;
    if ((Byte & 0x01) != 0) {
      Address |= std::uint64_t{Space.Get(Bridge, Upper, 2)} << 16;
    }
    return Address;
  };
  return {Half(0x1C, 0x30), Half(0x1D, 0x32) | 0xFFF};
}

struct OUTCOME {
  bool Sound;                   // every bridge routes the next bus inside its parent's window
  RANGE Window;                 // the last bridge's, or everything reachable without one
  std::optional<unsigned> Bar;  // the UART's first BAR of the right kind
  std::uint32_t Address;        // what that BAR holds, or receives when unset
};

OUTCOME Expect(const ConfigSpace &Space, const std::vector<ENTRY> &Path, bool Memory, std::uint32_t Configured) {
  OUTCOME Out{true, Memory ? RANGE{0, 0xFFFFFFFF} : RANGE{0, 0xFFFF}, std::nullopt, 0};
  // Buses climb along the path: a bridge's secondary side is numbered above the bridge itself.
  for (std::size_t Index = 0; Index + 1 < Path.size(); Index++) {
    std::uint32_t Secondary = Space.Get(Path[Index].Key, 0x19, 1);
    std::uint32_t Subordinate = Space.Get(Path[Index].Key, 0x1A, 1);
    RANGE Window = BridgeWindow(Space, Path[Index].Key, Memory);
    if (Secondary <= Path[Index].Bus || Secondary > Subordinate || !Window.Inside(Out.Window)) {
      Out.Sound = false;
      return Out;
    }
    Out.Window = Window;
  }
  // A 64-bit memory BAR takes two slots; one placed above 4 GiB cannot serve a 32-bit base.
  const std::uint32_t Mask = Memory ? 0xFFFFFFF0 : 0xFFFFFFF8;
  for (unsigned Bar = 0; Bar < 6; Bar++) {
    const std::uint32_t Value = Space.Get(Path.back().Key, kBar0 + 4 * Bar, 4);
    const bool Io = (Value & 1) != 0;
    const bool Wide = !Io && (Value & 0x6) == 0x4 && Bar + 1 < 6;
    if (Io == Memory) {
      Bar += Wide ? 1 : 0;
      continue;
    }
    if (!(Wide && Space.Get(Path.back().Key, kBar0 + 4 * (Bar + 1), 4) != 0)) {
      Out.Bar = Bar;
      Out.Address = (Value & Mask) != 0 ? Value & Mask : Configured & Mask;
    }
    break;
  }
  return Out;
}

// What the locator may change: the chosen BAR while it is unset, decode bits, and the power state.
void CheckWrites(const ConfigSpace &Space, const std::vector<ENTRY> &Path, const OUTCOME &Expected, bool Memory,
                 std::uint32_t Configured, std::size_t From) {
  const std::uint32_t Mask = Memory ? 0xFFFFFFF0 : 0xFFFFFFF8;
  const std::uint16_t Decode = Memory ? 0x0002 : 0x0001;
  for (std::size_t Index = From; Index < Space.Writes.size(); Index++) {
    const WRITE &Write = Space.Writes[Index];
    const bool Uart = Write.function == Path.back().Key;
    std::string Where = "function " + std::to_string(Write.function) + " offset " + std::to_string(Write.offset);

    bool PowerRegister = false;
    for (const ENTRY &Entry : Path) {
      PowerRegister |= Entry.Key == Write.function && Entry.PowerManagementRegister != 0 &&
                       Entry.PowerManagementRegister == Write.offset;
    }
    if (Write.width == 2 && PowerRegister && (Write.before & 3) != 0 && Write.after == (Write.before & 0xFFFC)) {
      continue;
    }
    if (Write.width == 2 && Write.offset == kCommand && Write.after == (Write.before | Decode)) {
      continue;
    }
    const bool BarSlot = Write.offset < kBar0 + (Uart ? 24 : 8) && Write.offset + Write.width > kBar0;
    if (BarSlot && Uart && Expected.Bar && Write.width == 4 && Write.offset == kBar0 + 4 * *Expected.Bar) {
      Require((Write.before & Mask) == 0, "a BAR that holds an address keeps it", Where);
      Require(Write.after == (Configured & Mask), "an unset BAR receives the configured base", Where);
      continue;
    }
    Fuzz::Fail(BarSlot ? "no BAR is rewritten" : "the walk changes nothing but decode, power and an unset BAR",
               Where + " " + std::to_string(Write.before) + " -> " + std::to_string(Write.after));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  Fuzz::Input In(Data, Size);
  const bool Memory = (In.Byte() & 1) != 0;
  const std::uint64_t Configured = In.U64();
  const unsigned Count = 1 + In.Byte() % (PCI_UART_PATH_ENTRIES - 1);

  // Tables the firmware build accepts: device up to 31, function up to 7, a power-management
  // offset its rule accepts, and a terminator.
  std::vector<ENTRY> Path;
  for (unsigned Index = 0; Index < Count; Index++) {
    ENTRY Entry{static_cast<std::uint8_t>(In.Byte() % 32), static_cast<std::uint8_t>(In.Byte() % 8), 0};
    if ((In.Byte() & 1) != 0) {
      Entry.PowerManagementRegister = In.U16();
      if (!PowerManagementRegisterIsUsable(Entry.PowerManagementRegister)) {
        return -1;  // not a table the firmware could be built with; kept out of the corpus
      }
    }
    Path.push_back(Entry);
  }

  // Each function's bytes; the bus of the next entry is whatever this bridge's secondary byte says.
  // A path that comes back to a function already on it finds the bytes it had.
  ConfigSpace Space;
  unsigned Bus = 0;
  for (ENTRY &Entry : Path) {
    Entry.Bus = static_cast<std::uint8_t>(Bus);
    Entry.Key = FunctionKey(Bus, Entry.Device, Entry.Function);
    std::array<std::uint8_t, 4096> Bytes;
    Bytes.fill(0xFF);
    for (unsigned Offset = 0; Offset < 64; Offset++) {
      Bytes[Offset] = In.Byte();
    }
    std::uint16_t Power = In.U16();
    if (Entry.PowerManagementRegister != 0) {
      Bytes[Entry.PowerManagementRegister] = static_cast<std::uint8_t>(Power);
      Bytes[Entry.PowerManagementRegister + 1] = static_cast<std::uint8_t>(Power >> 8);
    }
    Space.Functions.emplace(Entry.Key, Bytes);
    Bus = Space.Get(Entry.Key, 0x19, 1);
  }

  PcdGuard Pcd;
  gPcd.PcdSerialUseMmio = Memory;
  gPcd.PcdSerialRegisterBase = Configured;
  for (unsigned Index = 0; Index < PCI_UART_PATH_ENTRIES; Index++) {
    gPcd.PcdSerialPciDeviceInfo[Index] = Index < Count ? PCI_UART_DEVICE_INFO{Path[Index].Device, Path[Index].Function,
                                                                              Path[Index].PowerManagementRegister}
                                                       : PCI_UART_DEVICE_INFO{PCI_UART_DEVICE_END, 0xFF, 0};
  }
  const std::uint64_t Window = gPcd.PcdPciExpressBaseAddress;

  const OUTCOME Expected = Expect(Space, Path, Memory, static_cast<std::uint32_t>(Configured));
  const bool Found = Expected.Sound && Expected.Bar && Expected.Address != 0 && Expected.Window.Holds(Expected.Address);
  if (Found && Memory && Expected.Address + 2 >= Window) {
    Space.UartRegister = Expected.Address + 2 - Window;
  }

  Sim::Board Board;
  Board.Memory.Claim(Window, kWindowLength, Space);
  const UINTN First = SerialPortLocatePciUart();
  const std::size_t FirstWrites = Space.Writes.size();
  const std::size_t FirstTrace = Board.Trace().size();
  const UINTN Second = SerialPortLocatePciUart();

  Require(Space.Strays.empty(), "only the functions on the path are touched",
          Space.Strays.empty() ? "" : Space.Strays.front());
  Require(First == 0 || Expected.Sound, "a base only through bridges that route it");
  Require(First == 0 || (Expected.Bar && First == Expected.Address), "the base is the UART's BAR",
          std::to_string(First) + " vs " + std::to_string(Expected.Address));
  Require(First == 0 || Expected.Window.Holds(First), "the base lies inside the last bridge's window",
          std::to_string(First));
  Require(First == (Found ? Expected.Address : 0), "a sound path with a BAR in the window yields its base",
          std::to_string(First) + " vs " + std::to_string(Expected.Address));
  CheckWrites(Space, Path, Expected, Memory, static_cast<std::uint32_t>(Configured), 0);

  // Outside configuration space only the UART's FIFO control may be written, and only once.
  for (std::size_t Index = 0; Index < Board.Trace().size(); Index++) {
    const Sim::Access &Access = Board.Trace()[Index];
    const bool InWindow = Access.space == Sim::Space::Memory && Access.address >= Window &&
                          Access.address - Window < kWindowLength && Access.address != First + 2;
    if (InWindow) {
      continue;
    }
    Require(Found && Index < FirstTrace && Access.op == Sim::Op::Write && Access.width == 1 &&
                Access.space == (Memory ? Sim::Space::Memory : Sim::Space::Io) &&
                Access.address == (Memory ? First + 2 : (First + 2) & 0xFFFF) &&
                Access.value == (gPcd.PcdSerialFifoControl & 0x21),
            "outside configuration space, only the first call's FIFO control write",
            "access " + std::to_string(Index) + " of " + std::to_string(FirstTrace) + " at " +
                std::to_string(Access.address) + " = " + std::to_string(Access.value) + ", base " +
                std::to_string(First));
  }

  // Nothing learnt is kept, and after a success a second call finds the same UART without
  // claiming or powering anything.
  Require(Second == First, "a repeat call finds the same base");
  for (std::size_t Index = FirstWrites; First != 0 && Index < Space.Writes.size(); Index++) {
    const WRITE &Write = Space.Writes[Index];
    Require(Write.offset == kCommand, "a repeat call only sets decode bits again",
            "function " + std::to_string(Write.function) + " offset " + std::to_string(Write.offset) + " " +
                std::to_string(Write.before) + " -> " + std::to_string(Write.after));
  }
  return 0;
}
