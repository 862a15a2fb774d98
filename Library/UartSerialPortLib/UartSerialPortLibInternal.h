// The serial-port library's own operations, beside SerialPortInitialize and SerialPortWrite.
#ifndef ZELMO_UART_SERIAL_PORT_LIB_UART_SERIAL_PORT_LIB_INTERNAL_H_
#define ZELMO_UART_SERIAL_PORT_LIB_UART_SERIAL_PORT_LIB_INTERNAL_H_

#include <Uefi.h>

// PcdSerialRegisterBase when the PCI path is empty, otherwise the PCI walk's result; 0 when there
// is no usable UART. Never cached: a PCI UART is walked to on every call.
UINTN SerialPortFindRegisterBase(VOID);

// Whether flow control lets the next byte go.
BOOLEAN SerialPortCanTransmit(UINTN Base);

#endif  // ZELMO_UART_SERIAL_PORT_LIB_UART_SERIAL_PORT_LIB_INTERNAL_H_
