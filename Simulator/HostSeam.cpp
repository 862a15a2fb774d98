// Host side of the lowest seam: the platform's port, MMIO, CPU-stop, counter and interrupt-flag functions,
// answered by the active simulated board. The firmware build has real instructions in their place.
#include <Library/BaseLib.h>
#include <Library/IoLib.h>

#include "Board.h"

namespace {
// Port numbers travel on 16 address lines, whatever the caller passed.
constexpr std::uint64_t PortOf(UINTN Port) { return Port & 0xFFFF; }

// The board is asked for sizeof(T) bytes, so IoRead16 makes one 2-byte access, and the cast keeps
// only the bits that fit T.
template <typename T>
T Read(Sim::Space Where, std::uint64_t Address) {
  return static_cast<T>(Sim::Board::Active().Read(Where, Address, sizeof(T)));
}

// T follows the type of Value, so a UINT8 argument makes a 1-byte access without the caller naming
// the width. The result is the value passed in, not one read back, so it doesn't show bits that a
// register dropped or changed.
template <typename T>
T Write(Sim::Space Where, std::uint64_t Address, T Value) {
  Sim::Board::Active().Write(Where, Address, sizeof(T), Value);
  return Value;
}
}  // namespace

UINT8 EFIAPI IoRead8(UINTN Port) { return Read<UINT8>(Sim::Space::Io, PortOf(Port)); }
UINT16 EFIAPI IoRead16(UINTN Port) { return Read<UINT16>(Sim::Space::Io, PortOf(Port)); }
UINT32 EFIAPI IoRead32(UINTN Port) { return Read<UINT32>(Sim::Space::Io, PortOf(Port)); }
UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value) { return Write(Sim::Space::Io, PortOf(Port), Value); }
UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value) { return Write(Sim::Space::Io, PortOf(Port), Value); }
UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value) { return Write(Sim::Space::Io, PortOf(Port), Value); }

// Unlike port numbers, memory addresses reach the board unmasked.
UINT8 EFIAPI MmioRead8(UINTN Address) { return Read<UINT8>(Sim::Space::Memory, Address); }
UINT16 EFIAPI MmioRead16(UINTN Address) { return Read<UINT16>(Sim::Space::Memory, Address); }
UINT32 EFIAPI MmioRead32(UINTN Address) { return Read<UINT32>(Sim::Space::Memory, Address); }
UINT8 EFIAPI MmioWrite8(UINTN Address, UINT8 Value) { return Write(Sim::Space::Memory, Address, Value); }
UINT16 EFIAPI MmioWrite16(UINTN Address, UINT16 Value) { return Write(Sim::Space::Memory, Address, Value); }
UINT32 EFIAPI MmioWrite32(UINTN Address, UINT32 Value) { return Write(Sim::Space::Memory, Address, Value); }

VOID EFIAPI CpuBreakpoint(VOID) { Sim::Board::Active().CpuBreakpoint(); }
VOID EFIAPI CpuDeadLoop(VOID) { Sim::Board::Active().CpuDeadLoop(); }
UINT64 EFIAPI AsmReadTsc(VOID) { return Sim::Board::Active().ReadTimeStampCounter(); }

BOOLEAN EFIAPI SaveAndDisableInterrupts(VOID) {
  Sim::Board &Cpu = Sim::Board::Active();
  // The flag must be read before it is cleared, because the caller later hands this result to
  // SetInterruptState. Nested pairs rely on it: the inner call returns FALSE, so its restore
  // leaves the flag clear until the outer one passes TRUE.
  const BOOLEAN Was = Cpu.InterruptFlag() ? TRUE : FALSE;
  Cpu.SetInterruptFlag(false);
  return Was;
}
VOID EFIAPI SetInterruptState(BOOLEAN InterruptState) {
  // Any nonzero value sets the flag, not just TRUE.
  Sim::Board::Active().SetInterruptFlag(InterruptState != FALSE);
}
