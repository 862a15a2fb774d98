// Board configurations that the firmware build must refuse, one per rule, chosen with
// -DZELMO_PATH_CASE=<name>; "Usable" is the control that must build.
#ifndef ZELMO_BOARD_CONFIGURATION_H_
#define ZELMO_BOARD_CONFIGURATION_H_

#define ZELMO_PATH_Usable 0
#define ZELMO_PATH_NoTerminator 1
#define ZELMO_PATH_DeviceAbove31 2
#define ZELMO_PATH_FunctionAbove7 3
#define ZELMO_PATH_OddPowerManagementOffset 4
#define ZELMO_PATH_PowerManagementOffsetPast4K 5
#define ZELMO_PATH_PowerManagementOffsetInHeader 6
#define ZELMO_PATH_SELECT(Name) ZELMO_PATH_##Name
#define ZELMO_PATH(Name) ZELMO_PATH_SELECT(Name)

constexpr void ApplyBoardConfiguration(PCD_CONFIG &Pcd) {
  // A bridge, a bridge behind it, the UART: the entry that breaks a rule is the middle one where
  // it can be, so that the message must name it.
  PCI_UART_DEVICE_INFO Path[] = {{28, 0, 0x48}, {0, 0, 0}, {1, 0, 0x44}, {PCI_UART_DEVICE_END, 0xFF, 0}};
  switch (ZELMO_PATH(ZELMO_PATH_CASE)) {
    case ZELMO_PATH_DeviceAbove31:
      Path[1].Device = 32;
      break;
    case ZELMO_PATH_FunctionAbove7:
      Path[1].Function = 8;
      break;
    case ZELMO_PATH_OddPowerManagementOffset:
      Path[1].PowerManagementRegister = 0x45;
      break;
    case ZELMO_PATH_PowerManagementOffsetPast4K:
      Path[1].PowerManagementRegister = 0x1000;
      break;
    case ZELMO_PATH_PowerManagementOffsetInHeader:
      Path[1].PowerManagementRegister = 0x04;  // the command register
      break;
    default:
      break;
  }
  for (UINTN Entry = 0; Entry < PCI_UART_PATH_ENTRIES; Entry++) {
    Pcd.PcdSerialPciDeviceInfo[Entry] =
        ZELMO_PATH(ZELMO_PATH_CASE) == ZELMO_PATH_NoTerminator ? Path[0] : Path[Entry < 4 ? Entry : 3];
  }
}

#endif  // ZELMO_BOARD_CONFIGURATION_H_
