// The emulated hardware as the bench reads it back, independently of the driver's own code:
// the RTC CMOS byte that selects the baud rate, a 16550's divisor latch and line control, and
// PCI configuration registers through the legacy 0xCF8/0xCFC mechanism.
#ifndef TESTS_BENCH_BENCH_HARDWARE_H_
#define TESTS_BENCH_BENCH_HARDWARE_H_

#include <Uefi.h>

// The legacy UART the shipped board's driver and the firmware console share.
inline constexpr UINT16 kFixedUartBase = 0x3F8;

// The CMOS register whose bits 1-2 choose the driver's baud rate. Like every register the bench
// reads back, written down here apart from the driver's configuration, which it checks.
inline constexpr UINT8 kCmosBaudSelection = 0x6F;

UINT8 CmosRead(UINT8 Register);
VOID CmosWrite(UINT8 Register, UINT8 Value);

struct UART_SETTINGS {
  UINT16 Divisor;
  UINT8 LineControl;  // as found, before the latch was opened: a latch left open shows as 0x80
};

// Opens the divisor latch, reads it, and restores line control, with the firmware's own console
// kept out meanwhile: its input polling would read the latch as received data.
UART_SETTINGS UartReadSettings(UINT16 RegisterBase);

// Waits until the UART has sent everything it holds, the firmware console's text included; FALSE
// when it never empties.
BOOLEAN UartWaitIdle(UINT16 RegisterBase);

// A 32-bit configuration read of bus 0.
UINT32 PciConfigRead32(UINT8 Device, UINT8 Function, UINT8 Register);

#endif  // TESTS_BENCH_BENCH_HARDWARE_H_
