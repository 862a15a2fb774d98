// A serial port for tests of the layers above it: initialisation answers as the test says and
// every written byte is kept.
#ifndef TESTS_SUPPORT_CAPTURE_SERIAL_PORT_H_
#define TESTS_SUPPORT_CAPTURE_SERIAL_PORT_H_

#include <Uefi.h>

#include <string>

namespace CaptureSerialPort {

struct STATE {
  RETURN_STATUS InitializeStatus = RETURN_SUCCESS;
  unsigned InitializeCalls = 0;
  bool TablesUnsetAtInitialize = false;  // gST, gBS and gRT were all still NULL
  bool AcceptWrites = true;              // false: every write returns 0 and keeps nothing
  std::string Bytes;
};

// Fresh state for each test.
STATE &Reset();
STATE &State();

}  // namespace CaptureSerialPort

#endif  // TESTS_SUPPORT_CAPTURE_SERIAL_PORT_H_
