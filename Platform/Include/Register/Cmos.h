// The real-time clock's CMOS RAM behind its index and data ports, and the byte in it that selects
// the debug port's rate, so that the rate can be changed without rebuilding the image.
#ifndef PLATFORM_REGISTER_CMOS_H_
#define PLATFORM_REGISTER_CMOS_H_

#include <Uefi.h>
#include <Library/RegisterValue.h>

enum class CMOS_PORT : UINT16 {
  Index = 0x70,
  Data = 0x71,
};

enum class CMOS_REGISTER : UINT8 {
  SerialBaudSelection = 0x6F,
};

enum class CMOS_SERIAL_BAUD_SELECTION : UINT8 {
  Rate = 0x06,  // bits 1-2: 115200, 57600, 19200, 9600
};

#endif  // PLATFORM_REGISTER_CMOS_H_
