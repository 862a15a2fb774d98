/*
 * Implements the serial port library's initialise and write calls over one shared state: a test
 * resets it, sets the answers it wants, runs the layer above and reads back the counts and bytes.
 */
#include "CaptureSerialPort.h"

#include <Library/SerialPortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace CaptureSerialPort {

namespace {
STATE gState;
}

STATE &Reset() {
  // Assigned in place, so references handed out earlier stay valid and see the defaults.
  gState = STATE{};
  return gState;
}

STATE &State() { return gState; }

}  // namespace CaptureSerialPort

RETURN_STATUS EFIAPI SerialPortInitialize(VOID) {
  CaptureSerialPort::State().InitializeCalls++;
  CaptureSerialPort::State().TablesUnsetAtInitialize = gST == nullptr && gBS == nullptr && gRT == nullptr;
  return CaptureSerialPort::State().InitializeStatus;
}

UINTN EFIAPI SerialPortWrite(UINT8 *Buffer, UINTN NumberOfBytes) {
  if (Buffer == nullptr || NumberOfBytes == 0 || !CaptureSerialPort::State().AcceptWrites) {
    return 0;
  }
  CaptureSerialPort::State().Bytes.append(reinterpret_cast<const char *>(Buffer), NumberOfBytes);
  return NumberOfBytes;
}
