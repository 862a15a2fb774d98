// QEMU's q35 machine with a PCI UART (pci-serial, 1b36:0002) behind a PCI Express root port at
// 0:28.0, as the firmware bench starts it with the devices in QemuDevices.txt beside this file.
// The firmware's enumeration gives the root port secondary bus 1 and the I/O window
// 0x6000-0x6FFF, and the UART an I/O BAR in it; the host bridge's PCIEXBAR opens the PCI Express
// window at 0xB0000000.
#ifndef ZELMO_BOARD_CONFIGURATION_H_
#define ZELMO_BOARD_CONFIGURATION_H_

constexpr void ApplyBoardConfiguration(PCD_CONFIG &Pcd) {
  // Neither function has a power-management register that the firmware leaves outside D0.
  Pcd.PcdSerialPciDeviceInfo[0] = {.Device = 0x1C, .Function = 0, .PowerManagementRegister = 0};  // root port
  Pcd.PcdSerialPciDeviceInfo[1] = {.Device = 0x00, .Function = 0, .PowerManagementRegister = 0};  // the UART
  Pcd.PcdSerialPciDeviceInfo[2] = {.Device = PCI_UART_DEVICE_END, .Function = 0xFF, .PowerManagementRegister = 0};
  // The UART's registers are I/O ports (PcdSerialUseMmio stays FALSE). Should its BAR ever be
  // found unset, it receives the base of the root port's I/O window rather than 0x3F8, which lies
  // outside that window.
  Pcd.PcdSerialRegisterBase = 0x6000;
  Pcd.PcdPciExpressBaseAddress = 0xB0000000;
}

#endif  // ZELMO_BOARD_CONFIGURATION_H_
