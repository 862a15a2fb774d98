// The I/O APIC behind its index and window registers, and the redirection entry the sampler
// routes its source through.
#ifndef PLATFORM_REGISTER_IO_APIC_H_
#define PLATFORM_REGISTER_IO_APIC_H_

#include <Uefi.h>
#include <Library/RegisterValue.h>

enum class IO_APIC_REGISTER : UINTN {
  Index = 0x00,   // 8-bit register number, written before each window access
  Window = 0x10,  // the 32-bit register the index selects
};

enum class IO_APIC_INDEX : UINT8 {
  Version = 0x01,      // bits 16-23: the last redirection entry
  Redirection = 0x10,  // pin N: low half at 0x10 + 2N, high half (destination) at 0x11 + 2N
};

enum class IO_APIC_VERSION : UINT32 {
  LastEntryShift = 16,
  LastEntry = 0x00FF0000,
};

enum class IO_APIC_REDIRECTION : UINT32 {
  Vector = 0x000000FF,
  Masked = 0x00010000,    // edge, active high, fixed delivery, physical destination when clear
  DestinationShift = 24,  // in the high half: the local APIC ID
};

#endif  // PLATFORM_REGISTER_IO_APIC_H_
