// The debug facility: assertions and filtered messages, written to the serial port.
// Governed by PcdDebugPropertyMask, PcdFixedDebugPrintErrorLevel and PcdDebugPrintErrorLevel.
#ifndef PLATFORM_LIBRARY_DEBUG_LIB_H_
#define PLATFORM_LIBRARY_DEBUG_LIB_H_

#include <Uefi.h>

#define DEBUG_INIT 0x00000001U
#define DEBUG_WARN 0x00000002U
#define DEBUG_INFO 0x00000040U
#define DEBUG_VERBOSE 0x00400000U
#define DEBUG_ERROR 0x80000000U

#define DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED 0x01
#define DEBUG_PROPERTY_DEBUG_PRINT_ENABLED 0x02
#define DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED 0x10
#define DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED 0x20

// One formatted line, NUL included: longer text is cut.
#define MAX_DEBUG_MESSAGE_LENGTH 0x100

UEFI_C_BEGIN

// Writes "ASSERT <file>(<line>): <description>" and a CR LF, then stops in the debugger or waits
// as PcdDebugPropertyMask selects, or returns.
VOID EFIAPI DebugAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);

// Prints when ErrorLevel shares a bit with PcdDebugPrintErrorLevel.
VOID EFIAPI DebugPrint(UINTN ErrorLevel, CONST CHAR8 *Format, ...);

BOOLEAN EFIAPI DebugAssertEnabled(VOID);
BOOLEAN EFIAPI DebugPrintEnabled(VOID);
BOOLEAN EFIAPI DebugPrintLevelEnabled(UINTN ErrorLevel);

// Constructor of the facility: brings up the serial port.
RETURN_STATUS EFIAPI BaseDebugLibSerialPortConstructor(VOID);

UEFI_C_END

// The build maps the source tree's root away, so this names the file relative to the repository.
#define DEBUG_FILE_NAME __FILE__

#define DEBUG_ASSERT_REPORT(Text) DebugAssert(DEBUG_FILE_NAME, __LINE__, Text)

#define ASSERT(Expression)                \
  do {                                    \
    if (DebugAssertEnabled()) {           \
      if (!(Expression)) {                \
        DEBUG_ASSERT_REPORT(#Expression); \
      }                                   \
    }                                     \
  } while (FALSE)

// The text names the null pointer as the platform's C headers spell it, so that assertion lines
// read the same whichever language the module is written in.
#define ASSERT_NOT_NULL(Pointer)                          \
  do {                                                    \
    if (DebugAssertEnabled()) {                           \
      if ((Pointer) == NULL) {                            \
        DEBUG_ASSERT_REPORT(#Pointer " != ((void *) 0)"); \
      }                                                   \
    }                                                     \
  } while (FALSE)

#define DEBUG_PRINT_FILTERED(PrintLevel, ...) \
  do {                                        \
    if (DebugPrintLevelEnabled(PrintLevel)) { \
      DebugPrint(PrintLevel, __VA_ARGS__);    \
    }                                         \
  } while (FALSE)

// DEBUG((Level, Format, ...)): note the double parentheses.
#define DEBUG(Expression)              \
  do {                                 \
    if (DebugPrintEnabled()) {         \
      DEBUG_PRINT_FILTERED Expression; \
    }                                  \
  } while (FALSE)

// With assertions off the status is not examined at all; otherwise it is evaluated exactly once,
// so an argument with side effects acts once whether or not the message passes its filters.
#define ASSERT_EFI_ERROR(StatusParameter)                                            \
  do {                                                                               \
    if (DebugAssertEnabled()) {                                                      \
      const EFI_STATUS AssertedStatus_ = (StatusParameter);                          \
      if (EFI_ERROR(AssertedStatus_)) {                                              \
        DEBUG((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", AssertedStatus_)); \
        DEBUG_ASSERT_REPORT("!EFI_ERROR (" #StatusParameter ")");                    \
      }                                                                              \
    }                                                                                \
  } while (FALSE)

// Reports a protocol that somebody already publishes: in the whole database when Handle is NULL,
// otherwise on Handle. Needs gBS, so only for code that runs after the table constructors.
#define ASSERT_PROTOCOL_ALREADY_INSTALLED(Handle, Guid)                                          \
  do {                                                                                           \
    if (DebugAssertEnabled()) {                                                                  \
      VOID *ExistingInstance_;                                                                   \
      ASSERT_NOT_NULL(Guid);                                                                     \
      if ((Handle) == NULL) {                                                                    \
        if (!EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)(Guid), NULL, &ExistingInstance_))) {     \
          DEBUG_ASSERT_REPORT(#Guid " already installed in database");                           \
        }                                                                                        \
      } else {                                                                                   \
        if (!EFI_ERROR(gBS->HandleProtocol((Handle), (EFI_GUID *)(Guid), &ExistingInstance_))) { \
          DEBUG_ASSERT_REPORT(#Guid " already installed on " #Handle);                           \
        }                                                                                        \
      }                                                                                          \
    }                                                                                            \
  } while (FALSE)

#endif  // PLATFORM_LIBRARY_DEBUG_LIB_H_
