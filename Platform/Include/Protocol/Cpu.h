// The CPU architectural protocol of the firmware's DXE core, as the public Platform
// Initialization (PI) standard defines it. Only RegisterInterruptHandler is typed; the other
// members keep their places.
#ifndef PLATFORM_PROTOCOL_CPU_H_
#define PLATFORM_PROTOCOL_CPU_H_

#include <Uefi.h>

#define EFI_CPU_ARCH_PROTOCOL_GUID                                                 \
  {                                                                                \
    0x26BACCB1, 0x6F42, 0x11D4, { 0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81 } \
  }

typedef INTN EFI_EXCEPTION_TYPE;
#define EXCEPT_X64_DEBUG 1
#define EXCEPT_X64_BREAKPOINT 3

// The saved registers of the interrupted code; a handler that only counts never looks inside.
typedef struct EFI_SYSTEM_CONTEXT_X64 EFI_SYSTEM_CONTEXT_X64;
// Where the interrupted instruction pointer sits in it: after the exception data (8 bytes), the
// FXSAVE area (512), six debug registers, six control registers, RFLAGS, LDTR, TR and the GDTR's
// and IDTR's two words each, eight bytes apiece.
#define EFI_SYSTEM_CONTEXT_X64_RIP_OFFSET 672
UEFI_STATIC_ASSERT(EFI_SYSTEM_CONTEXT_X64_RIP_OFFSET == 8 + 512 + (6 + 6 + 3 + 2 + 2) * 8, "Rip after Idtr");
// And the interrupted RFLAGS, right after the control registers.
#define EFI_SYSTEM_CONTEXT_X64_RFLAGS_OFFSET 616
UEFI_STATIC_ASSERT(EFI_SYSTEM_CONTEXT_X64_RFLAGS_OFFSET == 8 + 512 + (6 + 6) * 8, "Rflags after Cr8");
typedef union {
  EFI_SYSTEM_CONTEXT_X64 *SystemContextX64;
} EFI_SYSTEM_CONTEXT;
UEFI_STATIC_ASSERT(sizeof(EFI_SYSTEM_CONTEXT) == 8, "one pointer, passed in a register");

// Runs in the exception's context; returning resumes the interrupted code (after the int3 for
// a breakpoint, which is a trap).
typedef VOID(EFIAPI *EFI_CPU_INTERRUPT_HANDLER)(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext);

typedef struct EFI_CPU_ARCH_PROTOCOL EFI_CPU_ARCH_PROTOCOL;

// A NULL handler gives the vector back to the firmware's default handler.
typedef EFI_STATUS(EFIAPI *EFI_CPU_REGISTER_INTERRUPT_HANDLER)(EFI_CPU_ARCH_PROTOCOL *This,
                                                               EFI_EXCEPTION_TYPE InterruptType,
                                                               EFI_CPU_INTERRUPT_HANDLER InterruptHandler);

struct EFI_CPU_ARCH_PROTOCOL {
  VOID *FlushDataCache;
  VOID *EnableInterrupt;
  VOID *DisableInterrupt;
  VOID *GetInterruptState;
  VOID *Init;
  EFI_CPU_REGISTER_INTERRUPT_HANDLER RegisterInterruptHandler;
  VOID *GetTimerValue;
  VOID *SetMemoryAttributes;
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_CPU_ARCH_PROTOCOL, RegisterInterruptHandler) == 0x28,
                   "RegisterInterruptHandler is the sixth member");

UEFI_C_BEGIN
extern EFI_GUID gEfiCpuArchProtocolGuid;
UEFI_C_END

#endif  // PLATFORM_PROTOCOL_CPU_H_
