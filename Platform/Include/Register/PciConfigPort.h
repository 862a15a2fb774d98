// PCI configuration space through the legacy port pair: the address of the next access in 0xCF8,
// its data in 0xCFC. The firmware's own library reaches configuration space through the PCI
// Express window; this mechanism serves code that runs before that window can be trusted.
#ifndef PLATFORM_REGISTER_PCI_CONFIG_PORT_H_
#define PLATFORM_REGISTER_PCI_CONFIG_PORT_H_

#include <Uefi.h>
#include <Library/RegisterValue.h>

enum class PCI_CONFIG_PORT : UINT16 {
  Address = 0xCF8,
  Data = 0xCFC,
};

// Enable bit, bus, device, function, and the register's dword.
constexpr UINT32 PciConfigAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return 0x80000000U | (Bus << 16) | (Device << 11) | (Function << 8) | (Register & 0xFC);
}

#endif  // PLATFORM_REGISTER_PCI_CONFIG_PORT_H_
