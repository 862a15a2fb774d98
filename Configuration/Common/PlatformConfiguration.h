// The build values that the platform layer and the debug serial path read (entry glue, debug
// facility, performance library, PCI access, the 16550), with the values they ship with. Every
// module whose image links those libraries starts its record from this one, so that a value the
// images share is written once; a board changes them in its file under
// ZelmoPerformanceMeasurementDxe/Boards/, which every module's board file takes up.
#ifndef ZELMO_PLATFORM_CONFIGURATION_H_
#define ZELMO_PLATFORM_CONFIGURATION_H_

#include <Uefi.h>
#include <PciUartDeviceInfo.h>

struct PLATFORM_PCD_CONFIG {
  // Start-up constants of the entry glue.
  UINT32 UefiDriverRevision;     // lowest system-table revision accepted; 0 accepts any
  UINT8 DriverUnloadImageCount;  // 0: the image installs no unload handler

  // Debug facility.
  UINT8 PcdDebugPropertyMask;            // 0x01 assert, 0x02 print, 0x10 breakpoint, 0x20 dead loop
  UINT32 PcdFixedDebugPrintErrorLevel;   // build-time message filter
  UINT32 PcdDebugPrintErrorLevel;        // run-time message filter (writable data)
  UINT32 PcdMaximumAsciiStringLength;    // 0: no limit asserted
  UINT32 PcdMaximumUnicodeStringLength;  // 0: no limit asserted

  // Performance library.
  UINT8 PcdPerformanceLibraryPropertyMask;  // 0x01: measurement enabled

  // Serial port.
  UINT64 PcdSerialRegisterBase;  // fixed UART base; for a PCI UART, what an unset BAR receives
  BOOLEAN PcdSerialUseMmio;      // FALSE: port I/O, TRUE: memory-mapped registers
  // Nominal rate and input clock, both in Hz. Nothing reads them at run time: the divisor comes
  // from CMOS 0x6F, and the already-initialised test compares the UART's divisor with that one.
  // The build still requires a pair that gives a divisor (ConfigurationRules.h).
  UINT32 PcdSerialBaudRate;
  UINT32 PcdSerialClockRate;
  UINT8 PcdSerialLineControl;          // low six bits: data bits, stop bits, parity
  UINT8 PcdSerialFifoControl;          // only 0x01 (enable) and 0x20 (64-byte FIFO) are programmed
  UINT32 PcdSerialExtendedTxFifoSize;  // transmit depth when 0x01 and 0x20 are both set
  BOOLEAN PcdSerialUseHardwareFlowControl;
  BOOLEAN PcdSerialDetectCable;
  PCI_UART_DEVICE_INFO PcdSerialPciDeviceInfo[PCI_UART_PATH_ENTRIES];  // bridges, then the UART

  // PCI access.
  UINT64 PcdPciExpressBaseAddress;  // configuration window (writable data)
};

inline constexpr PLATFORM_PCD_CONFIG kShippedPlatformConfiguration = {
    .UefiDriverRevision = 0,
    .DriverUnloadImageCount = 0,
    .PcdDebugPropertyMask = 0x1F,
    .PcdFixedDebugPrintErrorLevel = 0xFFFFFFFF,
    .PcdDebugPrintErrorLevel = 0,
    .PcdMaximumAsciiStringLength = 0,
    .PcdMaximumUnicodeStringLength = 0,
    .PcdPerformanceLibraryPropertyMask = 0x01,
    .PcdSerialRegisterBase = 0x3F8,
    .PcdSerialUseMmio = FALSE,
    .PcdSerialBaudRate = 115200,
    .PcdSerialClockRate = 1843200,
    .PcdSerialLineControl = 0x03,
    .PcdSerialFifoControl = 0x07,
    .PcdSerialExtendedTxFifoSize = 64,
    .PcdSerialUseHardwareFlowControl = FALSE,
    .PcdSerialDetectCable = FALSE,
    .PcdSerialPciDeviceInfo = {{PCI_UART_DEVICE_END, 0xFF, 0}},
    .PcdPciExpressBaseAddress = 0x80000000,
};

#ifndef ZELMO_HOST_BUILD
// The values the platform keeps in writable data, initialised from a module's record.
struct PCD_VARIABLES {
  UINT32 PcdDebugPrintErrorLevel;
  UINT64 PcdPciExpressBaseAddress;
};
extern PCD_VARIABLES gPcdVariables;
#endif

#endif  // ZELMO_PLATFORM_CONFIGURATION_H_
