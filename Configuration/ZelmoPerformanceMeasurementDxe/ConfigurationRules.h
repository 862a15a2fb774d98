// Values that cannot work stop the build. Each rule that fails calls a function that exists only
// to be named in the compiler's message; the note above it shows the entry and the value.
#ifndef ZELMO_CONFIGURATION_RULES_H_
#define ZELMO_CONFIGURATION_RULES_H_

#include <Library/PcdLib.h>

// Declared, never defined: calling one in a constant expression is the build error.
void PcdSerialPciDeviceInfo_has_no_terminator();
void PcdSerialPciDeviceInfo_device_above_31();
void PcdSerialPciDeviceInfo_function_above_7();
void PcdSerialPciDeviceInfo_power_management_offset_odd_or_not_below_0x1000();
void PcdSerialPciDeviceInfo_power_management_offset_inside_the_64_byte_header();
void PcdSerialBaudRate_is_zero_or_too_large_for_the_divisor_arithmetic();
void PcdSerialClockRate_is_zero();
void PcdSerialExtendedTxFifoSize_is_zero_with_the_64_byte_fifo_selected();

constexpr bool PowerManagementOffsetIsOddOrPast4K(UINT16 Offset) { return (Offset & 1) != 0 || Offset >= 0x1000; }

// The register lives in a capability, and capabilities follow the 64-byte header. An offset inside
// the header names a header register instead (the command register, a BAR, a bus number), which
// the power-state write would then change on every call.
constexpr bool PowerManagementOffsetIsInHeader(UINT16 Offset) { return Offset != 0 && Offset < 0x40; }

constexpr bool PowerManagementRegisterIsUsable(UINT16 Offset) {
  return !PowerManagementOffsetIsOddOrPast4K(Offset) && !PowerManagementOffsetIsInHeader(Offset);
}

consteval bool CheckPathEntry(UINTN Entry, UINT8 Device, UINT8 Function, UINT16 PowerManagementRegister) {
  (void)Entry;  // shown in the compiler's note on failure
  if (Device > 31) {
    PcdSerialPciDeviceInfo_device_above_31();
  }
  if (Function > 7) {
    PcdSerialPciDeviceInfo_function_above_7();
  }
  if (PowerManagementOffsetIsOddOrPast4K(PowerManagementRegister)) {
    PcdSerialPciDeviceInfo_power_management_offset_odd_or_not_below_0x1000();
  }
  if (PowerManagementOffsetIsInHeader(PowerManagementRegister)) {
    PcdSerialPciDeviceInfo_power_management_offset_inside_the_64_byte_header();
  }
  return true;
}

consteval bool ConfigurationIsUsable(const PCD_CONFIG &Pcd) {
  bool Terminated = false;
  for (UINTN Entry = 0; Entry < PCI_UART_PATH_ENTRIES; Entry++) {
    const PCI_UART_DEVICE_INFO &Info = Pcd.PcdSerialPciDeviceInfo[Entry];
    if (Info.Device == PCI_UART_DEVICE_END) {
      Terminated = true;
      break;
    }
    CheckPathEntry(Entry, Info.Device, Info.Function, Info.PowerManagementRegister);
  }
  if (!Terminated) {
    PcdSerialPciDeviceInfo_has_no_terminator();
  }
  // A rate and clock must give a divisor, clock / (baud * 16) in 32 bits, even though initialisation
  // takes the divisor from the CMOS: a board whose values cannot is wrongly described.
  if (Pcd.PcdSerialBaudRate == 0 || Pcd.PcdSerialBaudRate > 0xFFFFFFFFU / 16) {
    PcdSerialBaudRate_is_zero_or_too_large_for_the_divisor_arithmetic();
  }
  if (Pcd.PcdSerialClockRate == 0) {
    PcdSerialClockRate_is_zero();
  }
  // A zero depth would send nothing per chunk and never finish a write.
  if ((Pcd.PcdSerialFifoControl & 0x21) == 0x21 && Pcd.PcdSerialExtendedTxFifoSize == 0) {
    PcdSerialExtendedTxFifoSize_is_zero_with_the_64_byte_fifo_selected();
  }
  return true;
}

#endif  // ZELMO_CONFIGURATION_RULES_H_
