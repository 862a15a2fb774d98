// The board's serial routing: the LPC bridge's legacy decode and the super I/O's serial ports.
#ifndef ZELMO_BOARD_SERIAL_HOOK_LIB_BOARD_SERIAL_HOOK_H_
#define ZELMO_BOARD_SERIAL_HOOK_LIB_BOARD_SERIAL_HOOK_H_

#include <Uefi.h>
#include <Library/RegisterValue.h>
#include <Register/PciConfigPort.h>

// Registers of the super I/O, in the ISA Plug and Play configuration layout.
enum class SUPER_IO_REGISTER : UINT8 {
  LogicalDeviceSelect = 0x07,
  Activate = 0x30,
  IoBaseHigh = 0x60,
  IoBaseLow = 0x61,
  Interrupt = 0x70,
  DeviceConfiguration = 0xF0,  // meaning specific to the board's part and logical device
};

// Logical devices of the board's super I/O.
enum class SUPER_IO_DEVICE : UINT8 {
  SerialB = 0x02,  // second serial port, 0x2F8
  SerialA = 0x03,  // first serial port, 0x3F8
  Board = 0x11,    // board-specific logical device set up before the serial ports
};

// Read, AND, OR, write back.
struct SUPER_IO_INIT_ENTRY {
  UINT8 Index;
  UINT8 AndMask;
  UINT8 OrValue;
};

struct SUPER_IO_UART_ENTRY {
  UINT8 Index;
  UINT8 Value;
};

static_assert(sizeof(SUPER_IO_INIT_ENTRY) == 3 && alignof(SUPER_IO_INIT_ENTRY) == 1, "three bytes per entry");
static_assert(sizeof(SUPER_IO_UART_ENTRY) == 2 && alignof(SUPER_IO_UART_ENTRY) == 1, "two bytes per entry");

// Applied on every call, before the serial ports are looked at.
inline constexpr SUPER_IO_INIT_ENTRY SuperIoInitTable[] = {
    {Raw(SUPER_IO_REGISTER::LogicalDeviceSelect), 0x00, Raw(SUPER_IO_DEVICE::Board)},
    {Raw(SUPER_IO_REGISTER::IoBaseHigh), 0x00, 0x0C},
    {Raw(SUPER_IO_REGISTER::IoBaseLow), 0x00, 0xB0},            // base 0x0CB0
    {Raw(SUPER_IO_REGISTER::DeviceConfiguration), 0xF9, 0x00},  // bits 1 and 2 cleared
    {Raw(SUPER_IO_REGISTER::Activate), 0xFE, 0x01},
};

// Places serial port A at 0x3F8 on interrupt 4 and B at 0x2F8 on interrupt 3, and activates both.
inline constexpr SUPER_IO_UART_ENTRY SuperIoUartTable[] = {
    {Raw(SUPER_IO_REGISTER::LogicalDeviceSelect), Raw(SUPER_IO_DEVICE::SerialA)},
    {Raw(SUPER_IO_REGISTER::IoBaseHigh), 0x03},
    {Raw(SUPER_IO_REGISTER::IoBaseLow), 0xF8},
    {Raw(SUPER_IO_REGISTER::Interrupt), 0x04},
    {Raw(SUPER_IO_REGISTER::Activate), 0x01},
    {Raw(SUPER_IO_REGISTER::LogicalDeviceSelect), Raw(SUPER_IO_DEVICE::SerialB)},
    {Raw(SUPER_IO_REGISTER::IoBaseHigh), 0x02},
    {Raw(SUPER_IO_REGISTER::IoBaseLow), 0xF8},
    {Raw(SUPER_IO_REGISTER::Interrupt), 0x03},
    {Raw(SUPER_IO_REGISTER::Activate), 0x01},
};

static_assert(sizeof(SuperIoInitTable) / sizeof(SuperIoInitTable[0]) == 5, "five read-modify-write steps");
static_assert(sizeof(SuperIoUartTable) / sizeof(SuperIoUartTable[0]) == 10, "five writes per serial port");
static_assert(SuperIoInitTable[0].Index == Raw(SUPER_IO_REGISTER::LogicalDeviceSelect) &&
                  SuperIoInitTable[0].AndMask == 0x00,
              "the init steps start by selecting their logical device outright");
static_assert(SuperIoUartTable[5].Index == Raw(SUPER_IO_REGISTER::LogicalDeviceSelect) &&
                  SuperIoUartTable[5].Value == Raw(SUPER_IO_DEVICE::SerialB),
              "the select register is left on serial port B");

// The LPC bridge's decode registers 0x80-0x83, as one configuration-port write.
inline constexpr UINT32 kLpcDecodeRanges = 0x1010;   // COM A 0x3F8, COM B 0x2F8, floppy range 0x370
inline constexpr UINT32 kLpcDecodeEnables = 0x040B;  // COM A, COM B, floppy range, keyboard 0x60/0x64
inline constexpr UINT32 kLpcDecodeValue = (kLpcDecodeEnables << 16) | kLpcDecodeRanges;
static_assert(kLpcDecodeValue == 0x040B1010);

inline constexpr UINT32 kLpcDecodeAddress = PciConfigAddress(0, 31, 0, 0x80);
static_assert(kLpcDecodeAddress == 0x8000F880);

// Routes the legacy ranges through the LPC bridge, then calls ConfigureSuperIo.
VOID ConfigureLpcDecode(VOID);

// Applies SuperIoInitTable, then places the serial ports unless either already is.
VOID ConfigureSuperIo(VOID);

#endif  // ZELMO_BOARD_SERIAL_HOOK_LIB_BOARD_SERIAL_HOOK_H_
