/*
 * Formats debug and assert messages in a stack buffer and sends them to the serial port. The
 * constructor initialises the port and has to run before the first message. Configuration masks
 * select which print levels go out and what happens after an assert message.
 */
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

static BOOLEAN PropertySet(UINT8 Bit) { return (PcdGet(PcdDebugPropertyMask) & Bit) != 0; }

RETURN_STATUS EFIAPI BaseDebugLibSerialPortConstructor(VOID) { return SerialPortInitialize(); }

BOOLEAN EFIAPI DebugAssertEnabled(VOID) { return PropertySet(DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED); }

BOOLEAN EFIAPI DebugPrintEnabled(VOID) { return PropertySet(DEBUG_PROPERTY_DEBUG_PRINT_ENABLED); }

BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel) {
  return (ErrorLevel & PcdGet(PcdFixedDebugPrintErrorLevel)) != 0;
}

VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...) {
  // One shared bit is enough to print. This mask is fetched separately from the fixed one that
  // DebugPrintLevelEnabled tests.
  if ((ErrorLevel & PcdGetVariable(PcdDebugPrintErrorLevel)) == 0) {
    return;
  }
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  VA_LIST Marker;
  VA_START(Marker, Format);
  // Longer text is cut to fit, and Length excludes the terminator, so no NUL is sent.
  UINTN Length = AsciiVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  SerialPortWrite(reinterpret_cast<UINT8 *>(Buffer), Length);
}

VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  // %d takes 32 bits; no source file reaches two thousand million lines.
  UINTN Length =
      AsciiSPrint(Buffer, sizeof(Buffer), "ASSERT %a(%d): %a\n", FileName, static_cast<INT32>(LineNumber), Description);
  SerialPortWrite(reinterpret_cast<UINT8 *>(Buffer), Length);

  // The breakpoint wins if both bits are set; with neither, the function returns and the caller
  // carries on.
  if (PropertySet(DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED)) {
    CpuBreakpoint();
  } else if (PropertySet(DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED)) {
    CpuDeadLoop();
  }
}
