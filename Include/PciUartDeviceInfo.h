// One step of the configured path from bus 0 to a PCI UART.
#ifndef ZELMO_PCI_UART_DEVICE_INFO_H_
#define ZELMO_PCI_UART_DEVICE_INFO_H_

#include <Uefi.h>

// Every entry but the last names a PCI-to-PCI bridge; the last names the UART.
typedef struct __attribute__((packed)) {
  UINT8 Device;
  UINT8 Function;
  UINT16 PowerManagementRegister;  // configuration offset of PMCSR, 0 when the function has none
} PCI_UART_DEVICE_INFO;
UEFI_STATIC_ASSERT(sizeof(PCI_UART_DEVICE_INFO) == 4, "path entries are packed, 4 bytes each");

// Device value that ends a path; an immediately ended path means a UART at a fixed address.
#define PCI_UART_DEVICE_END 0xFF

// Room for the path in the configuration record, terminator included.
#define PCI_UART_PATH_ENTRIES 16

#endif  // ZELMO_PCI_UART_DEVICE_INFO_H_
