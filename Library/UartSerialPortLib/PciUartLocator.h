// Finds the register base of a UART behind the PCI path in PcdSerialPciDeviceInfo.
#ifndef ZELMO_UART_SERIAL_PORT_LIB_PCI_UART_LOCATOR_H_
#define ZELMO_UART_SERIAL_PORT_LIB_PCI_UART_LOCATOR_H_

#include <Uefi.h>

// Verifies each bridge on the path, claims the UART's BAR when unset, turns on decoding and full
// power along the path, and returns the UART's register base; 0 when any check fails.
UINTN SerialPortLocatePciUart(VOID);

// Returns the BAR at Address masked with Mask when that is not 0; otherwise writes Value & Mask
// there and returns it.
UINT32 SerialPortClaimBar(UINTN Address, UINT32 Value, UINT32 Mask);

#endif  // ZELMO_UART_SERIAL_PORT_LIB_PCI_UART_LOCATOR_H_
