// A value of type T at Offset bytes from Base, in any alignment: device-path nodes, image headers
// and firmware-volume headers need not be aligned for the type read, so every read is a copy.
#ifndef ZELMO_PERFORMANCE_RECORDER_READ_AT_H_
#define ZELMO_PERFORMANCE_RECORDER_READ_AT_H_

#include <Uefi.h>

template <typename T>
T ReadAt(CONST VOID *Base, UINT64 Offset) {
  T Value;
  __builtin_memcpy(&Value, static_cast<CONST UINT8 *>(Base) + Offset, sizeof(T));
  return Value;
}

#endif  // ZELMO_PERFORMANCE_RECORDER_READ_AT_H_
