/*
 * Measures NUL-terminated strings, taking NULL as length 0.
 */
#include <Library/BaseLib.h>

UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String) {
  if (String == NULL) {
    return 0;
  }
  UINTN Length = 0;
  while (String[Length] != '\0') {
    Length++;
  }
  return Length;
}

UINTN EFIAPI AsciiStrnLenS(CONST CHAR8 *String, UINTN MaxSize) {
  if (String == NULL) {
    return 0;
  }
  UINTN Length = 0;
  // The bound is tested first, so String[MaxSize] is never read; without a terminator the result
  // is MaxSize.
  while (Length < MaxSize && String[Length] != '\0') {
    Length++;
  }
  return Length;
}
