// The simulated board: an I/O-port bus and a memory bus on which device models claim ranges, and
// one ordered trace of every access the code under test makes, claimed or not.
#ifndef SIMULATOR_BOARD_H_
#define SIMULATOR_BOARD_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace Sim {

enum class Space : std::uint8_t { Io, Memory, Cpu };
enum class Op : std::uint8_t { Read, Write, Breakpoint, DeadLoop };

// One entry of the trace. Reads record the value the bus returned.
struct Access {
  Space space;
  Op op;
  std::uint64_t address;
  std::uint8_t width;  // bytes; 0 for CPU events
  std::uint64_t value;

  friend bool operator==(const Access &, const Access &) = default;
};
std::ostream &operator<<(std::ostream &Stream, const Access &Entry);

// Shorthands for expected-trace tables.
inline Access IoRead(std::uint64_t Port, std::uint8_t Width, std::uint64_t Value) {
  return {Space::Io, Op::Read, Port, Width, Value};
}
inline Access IoWrite(std::uint64_t Port, std::uint8_t Width, std::uint64_t Value) {
  return {Space::Io, Op::Write, Port, Width, Value};
}
inline Access MemRead(std::uint64_t Address, std::uint8_t Width, std::uint64_t Value) {
  return {Space::Memory, Op::Read, Address, Width, Value};
}
inline Access MemWrite(std::uint64_t Address, std::uint8_t Width, std::uint64_t Value) {
  return {Space::Memory, Op::Write, Address, Width, Value};
}
inline Access Breakpoint() { return {Space::Cpu, Op::Breakpoint, 3, 0, 0}; }
inline Access DeadLoop() { return {Space::Cpu, Op::DeadLoop, 0, 0, 0}; }

// A device answers accesses at an offset from the base of the range it claimed.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint64_t Read(std::uint64_t Offset, std::uint8_t Width) = 0;
  virtual void Write(std::uint64_t Offset, std::uint8_t Width, std::uint64_t Value) = 0;
};

class Bus {
 public:
  // Later claims win where ranges overlap, as a decoder added later shadows the one below it.
  void Claim(std::uint64_t Base, std::uint64_t Length, Device &Target);
  void Release(Device &Target);
  void Release(std::uint64_t Base, Device &Target);

  // Unclaimed addresses read all ones and ignore writes.
  std::uint64_t Read(std::uint64_t Address, std::uint8_t Width);
  void Write(std::uint64_t Address, std::uint8_t Width, std::uint64_t Value);

 private:
  struct Range {
    std::uint64_t Base;
    std::uint64_t Length;
    Device *Target;
  };
  Device *Find(std::uint64_t Address, std::uint64_t &Offset);
  std::vector<Range> Ranges_;
};

std::uint64_t AllOnes(std::uint8_t Width);

class Board {
 public:
  // A board is the active one from construction until it is destroyed; boards nest.
  Board();
  virtual ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // The board every access of the code under test goes to. Without one, a bare board with no
  // devices answers, so stray accesses read all ones instead of crashing.
  static Board &Active();

  Bus Io;
  Bus Memory;

  // Entry points of the host seam; each access is traced.
  std::uint64_t Read(Space Where, std::uint64_t Address, std::uint8_t Width);
  void Write(Space Where, std::uint64_t Address, std::uint8_t Width, std::uint64_t Value);
  void CpuBreakpoint();
  void CpuDeadLoop();

  // The processor's time-stamp counter: each read returns the current value, then advances it by
  // the step (1 unless a test sets another), as a running processor would.
  std::uint64_t ReadTimeStampCounter();
  void SetTimeStampCounter(std::uint64_t Value, std::uint64_t Step = 1) {
    TimeStampCounter_ = Value;
    TimeStampStep_ = Step;
  }
  std::size_t TimeStampReads() const { return TimeStampReads_; }
  // Time passing without a read, as during a stall.
  void AdvanceTimeStampCounter(std::uint64_t Ticks) { TimeStampCounter_ += Ticks; }
  // Runs after each counter read, once the value is taken: the instruction boundary where a test
  // lets a simulated interrupt land (Firmware::Interrupt). An empty function removes it.
  void OnTimeStampRead(std::function<void()> Hook) { TimeStampHook_ = std::move(Hook); }

  // The processor's interrupt flag (RFLAGS.IF), set as the firmware leaves it below
  // TPL_HIGH_LEVEL. Setting it while it is clear runs the hook: where an interrupt that arrived
  // meanwhile is taken (Firmware::Interrupt).
  bool InterruptFlag() const { return InterruptFlag_; }
  void SetInterruptFlag(bool Set);
  void OnInterruptsEnabled(std::function<void()> Hook) { InterruptsEnabledHook_ = std::move(Hook); }

  const std::vector<Access> &Trace() const { return Trace_; }
  void ClearTrace() { Trace_.clear(); }
  std::size_t Count(Op Kind) const;

 private:
  Board *Previous_;
  std::vector<Access> Trace_;
  std::uint64_t TimeStampCounter_ = 0x100000;
  std::uint64_t TimeStampStep_ = 1;
  std::size_t TimeStampReads_ = 0;
  std::function<void()> TimeStampHook_;
  bool InterruptFlag_ = true;
  std::function<void()> InterruptsEnabledHook_;
};

}  // namespace Sim

#endif  // SIMULATOR_BOARD_H_
