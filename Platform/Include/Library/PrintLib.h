// Formatted ASCII output into a caller's buffer.
//
// Conversions: %a (ASCII string, "<null string>" for NULL), %d and %u (32-bit, 64-bit with l or L),
// %x (hexadecimal, upper-case digits, 32-bit or 64-bit with l or L), %X (%x padded with zeros to the
// width), %p (pointer, 16 hexadecimal digits), %r (status name), %c (character) and %%. Flags: 0
// (pad with zeros), - (left-justify), a decimal width or *. Each "\n" of the format, and each
// "\n\r", goes out as CR LF; "\r\n" stays CR LF and a lone "\r" stays CR. Substituted text is
// copied unchanged.
#ifndef PLATFORM_LIBRARY_PRINT_LIB_H_
#define PLATFORM_LIBRARY_PRINT_LIB_H_

#include <Uefi.h>

UEFI_C_BEGIN

// Writes at most BufferSize - 1 characters and a NUL; returns the characters written, NUL
// excluded. Output that does not fit is cut without notice. BufferSize 0 or a NULL buffer or
// format writes nothing and returns 0.
UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker);

// The name %r prints for Status, or NULL when it has none (then %r prints its low 32 bits).
CONST CHAR8 *EFIAPI StatusName(RETURN_STATUS Status);

UEFI_C_END

#endif  // PLATFORM_LIBRARY_PRINT_LIB_H_
