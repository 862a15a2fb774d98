// Firmware side of the lowest seam: real port and memory-mapped accesses. The host build has the
// simulator's instead. Port numbers are the low 16 bits of the argument, as the instructions take them.
#include <Library/IoLib.h>

// The N constraint lets a constant port up to 255 be encoded in the instruction; others go through
// DX. Volatile keeps the access even if the result is unused, since reading a device register can
// change its state.
UINT8 EFIAPI IoRead8(UINTN Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT16 EFIAPI IoRead16(UINTN Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT32 EFIAPI IoRead32(UINTN Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %k0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

// Returns the value passed in and does not read the port back, which could have side effects on
// the device.
UINT8 EFIAPI IoWrite8(UINTN Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT16 EFIAPI IoWrite16(UINTN Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT32 EFIAPI IoWrite32(UINTN Port, UINT32 Value) {
  __asm__ __volatile__("outl %k0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

// The volatile access keeps the compiler from dropping or merging reads. T sets the access width,
// so Address has to be mapped and suitably aligned for T.
template <typename T>
static inline T MmioRead(UINTN Address) {
  return *reinterpret_cast<volatile T *>(Address);
}

// As with the port writes, the result is the argument, not what the device holds afterwards.
template <typename T>
static inline T MmioWrite(UINTN Address, T Value) {
  *reinterpret_cast<volatile T *>(Address) = Value;
  return Value;
}

UINT8 EFIAPI MmioRead8(UINTN Address) { return MmioRead<UINT8>(Address); }
UINT16 EFIAPI MmioRead16(UINTN Address) { return MmioRead<UINT16>(Address); }
UINT32 EFIAPI MmioRead32(UINTN Address) { return MmioRead<UINT32>(Address); }
UINT8 EFIAPI MmioWrite8(UINTN Address, UINT8 Value) { return MmioWrite<UINT8>(Address, Value); }
UINT16 EFIAPI MmioWrite16(UINTN Address, UINT16 Value) { return MmioWrite<UINT16>(Address, Value); }
UINT32 EFIAPI MmioWrite32(UINTN Address, UINT32 Value) { return MmioWrite<UINT32>(Address, Value); }
