/*
 * Carries out each simulated port, memory and CPU event on the active board, which hands bus
 * accesses to the device that claimed the address and keeps one trace. Boards form a stack through
 * Previous_: building one makes it active and destroying it brings back the one before, so they
 * must go in reverse order of construction. Hooks let a test run code at counter reads and when
 * interrupts become enabled.
 */
#include "Board.h"

#include <algorithm>
#include <iomanip>

namespace Sim {

namespace {
Board *gActiveBoard = nullptr;
}

std::ostream &operator<<(std::ostream &Stream, const Access &Entry) {
  static const char *const kSpaces[] = {"io", "mem", "cpu"};
  static const char *const kOps[] = {"read", "write", "breakpoint", "deadloop"};
  Stream << kSpaces[static_cast<int>(Entry.space)] << ' ' << kOps[static_cast<int>(Entry.op)];
  if (Entry.space != Space::Cpu) {
    Stream << std::hex << " 0x" << Entry.address << '/' << std::dec << int(Entry.width) << " = 0x" << std::hex
           << Entry.value << std::dec;
  }
  return Stream;
}

std::uint64_t AllOnes(std::uint8_t Width) {
  // Shifting a 64-bit value by 64 is undefined, so widths from 8 up are handled apart. Width 2
  // gives (1 << 16) - 1 = 0xFFFF.
  return Width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * Width)) - 1;
}

void Bus::Claim(std::uint64_t Base, std::uint64_t Length, Device &Target) {
  Ranges_.push_back({Base, Length, &Target});
}

void Bus::Release(Device &Target) {
  std::erase_if(Ranges_, [&](const Range &Entry) { return Entry.Target == &Target; });
}

void Bus::Release(std::uint64_t Base, Device &Target) {
  std::erase_if(Ranges_, [&](const Range &Entry) { return Entry.Target == &Target && Entry.Base == Base; });
}

Device *Bus::Find(std::uint64_t Address, std::uint64_t &Offset) {
  for (auto Entry = Ranges_.rbegin(); Entry != Ranges_.rend(); ++Entry) {
    // Testing the difference avoids computing Base + Length, which could wrap at the top of the
    // address space; the first test keeps the subtraction from underflowing.
    if (Address >= Entry->Base && Address - Entry->Base < Entry->Length) {
      Offset = Address - Entry->Base;
      return Entry->Target;
    }
  }
  return nullptr;
}

std::uint64_t Bus::Read(std::uint64_t Address, std::uint8_t Width) {
  std::uint64_t Offset = 0;
  Device *Target = Find(Address, Offset);
  return Target != nullptr ? Target->Read(Offset, Width) & AllOnes(Width) : AllOnes(Width);
}

void Bus::Write(std::uint64_t Address, std::uint8_t Width, std::uint64_t Value) {
  std::uint64_t Offset = 0;
  if (Device *Target = Find(Address, Offset)) {
    Target->Write(Offset, Width, Value & AllOnes(Width));
  }
}

Board::Board() : Previous_(gActiveBoard) { gActiveBoard = this; }

Board::~Board() { gActiveBoard = Previous_; }

Board &Board::Active() {
  if (gActiveBoard == nullptr) {
    static Board Bare;  // becomes active as it is built
  }
  return *gActiveBoard;
}

std::uint64_t Board::ReadTimeStampCounter() {
  TimeStampReads_++;
  std::uint64_t Value = TimeStampCounter_;
  TimeStampCounter_ += TimeStampStep_;
  if (TimeStampHook_) {
    // A copy: the hook may replace itself.
    const std::function<void()> Hook = TimeStampHook_;
    Hook();
  }
  return Value;
}

void Board::SetInterruptFlag(bool Set) {
  const bool Was = InterruptFlag_;
  InterruptFlag_ = Set;
  // The flag is already set when the hook runs, and setting it again while set does not run the
  // hook.
  if (Set && !Was && InterruptsEnabledHook_) {
    const std::function<void()> Hook = InterruptsEnabledHook_;
    Hook();
  }
}

std::uint64_t Board::Read(Space Where, std::uint64_t Address, std::uint8_t Width) {
  std::uint64_t Value = (Where == Space::Io ? Io : Memory).Read(Address, Width);
  Trace_.push_back({Where, Op::Read, Address, Width, Value});
  return Value;
}

void Board::Write(Space Where, std::uint64_t Address, std::uint8_t Width, std::uint64_t Value) {
  Value &= AllOnes(Width);
  // Recorded before the device sees it, so whatever the device does in response comes later in the
  // trace.
  Trace_.push_back({Where, Op::Write, Address, Width, Value});
  (Where == Space::Io ? Io : Memory).Write(Address, Width, Value);
}

void Board::CpuBreakpoint() { Trace_.push_back(Sim::Breakpoint()); }

void Board::CpuDeadLoop() { Trace_.push_back(Sim::DeadLoop()); }

std::size_t Board::Count(Op Kind) const {
  return static_cast<std::size_t>(
      std::count_if(Trace_.begin(), Trace_.end(), [&](const Access &Entry) { return Entry.op == Kind; }));
}

}  // namespace Sim
