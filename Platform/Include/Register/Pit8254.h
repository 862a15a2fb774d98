// The 8254 interval timer's channel 0 and the master 8259's mask, for the sampler.
#ifndef PLATFORM_REGISTER_PIT8254_H_
#define PLATFORM_REGISTER_PIT8254_H_

#include <Uefi.h>
#include <Library/RegisterValue.h>

enum class PIT_PORT : UINT16 {
  Channel0 = 0x40,
  Control = 0x43,
  MasterPicMask = 0x21,  // the 8259's interrupt mask: bit 0 is IRQ0, the 8254's channel 0
};

enum class PIT_CONTROL : UINT8 {
  ReadBackChannel0Status = 0xE2,  // read back, status only, channel 0
  LatchChannel0 = 0x00,
  Channel0RateGenerator = 0x34,  // low then high byte, mode 2, binary
  Channel0Select = 0x00,         // bits 6-7 of a control word: channel 0
};

enum class PIT_STATUS : UINT8 {
  ModeAndFormat = 0x3F,  // the control word's low six bits: access, mode, BCD
};

enum class PIC_MASK : UINT8 {
  Irq0 = 0x01,
};

// The channel's input: 1.193182 MHz on every PC.
inline constexpr UINT32 kPitInputHz = 1193182;
// Where IRQ0 reaches the I/O APIC on PC chipsets (the MADT's interrupt source override).
inline constexpr UINT32 kPitIoApicPin = 2;

#endif  // PLATFORM_REGISTER_PIT8254_H_
