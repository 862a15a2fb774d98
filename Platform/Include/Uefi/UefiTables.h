// The UEFI system table and the service tables, written from the public UEFI specification.
// Members that nothing in this tree calls are untyped pointers, but every member keeps its place:
// real firmware finds them by offset, and the static_asserts below pin the offsets we rely on.
#ifndef PLATFORM_UEFI_TABLES_H_
#define PLATFORM_UEFI_TABLES_H_

#include <Uefi/UefiBaseType.h>

// The builtin needs no standard header and gives a compile-time constant in both C and C++, which
// the assertions below depend on.
#define UEFI_OFFSET_OF(Type, Member) __builtin_offsetof(Type, Member)

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
UEFI_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL
#define EFI_2_00_SYSTEM_TABLE_REVISION ((2U << 16) | 0U)
#define EFI_2_70_SYSTEM_TABLE_REVISION ((2U << 16) | 70U)

// Firmware receives these as the numbers 0, 1 and 2, so the order of the names is part of the
// binary interface. The same holds for the other enumerations here.
typedef enum { AllHandles, ByRegisterNotify, ByProtocol } EFI_LOCATE_SEARCH_TYPE;
typedef enum { EfiNativeInterface } EFI_INTERFACE_TYPE;
typedef enum { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific } EFI_RESET_TYPE;

// Declared ahead of its body because the type of OutputString takes a pointer to the structure
// that contains it.
typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  // Not called here, but its 8 bytes are what put OutputString at 0x08.
  VOID *Reset;
  EFI_TEXT_STRING OutputString;
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  VOID *ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  VOID *Mode;
};

// Left incomplete: device paths are only passed on by pointer, and code that tries to read one or
// take its size through this type does not compile.
typedef struct EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
// Takes pairs of (EFI_GUID *, VOID *) ended by a NULL GUID pointer.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                           EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(UINTN PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface);
typedef enum { AllocateAnyPages, AllocateMaxAddress, AllocateAddress, MaxAllocateType } EFI_ALLOCATE_TYPE;
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, UINTN MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);

// Memory kept from the OS for good: the OS neither uses nor reclaims it, and root may read it
// through /dev/mem on Linux.
#define EFI_RESERVED_MEMORY_TYPE 0
#define EFI_LOADER_CODE 1  // an application's code: the firmware unloads it when StartImage returns
// Events and timers. A notification function runs at the event's TPL, on top of whatever code
// runs below that TPL.
#define EVT_TIMER 0x80000000U
#define EVT_NOTIFY_WAIT 0x00000100U
#define EVT_NOTIFY_SIGNAL 0x00000200U
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201U
typedef enum { TimerCancel, TimerPeriodic, TimerRelative } EFI_TIMER_DELAY;
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID *NotifyContext, EFI_EVENT *Event);
// An event in EventGroup: signalling any member of the group signals every one of them.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup,
                                                EFI_EVENT *Event);
// TriggerTime in units of 100 ns.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
// BufferSize is in bytes, in and out; EFI_BUFFER_TOO_SMALL leaves the size needed there.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

// Pool memory for data that the caller frees again before boot services end.
#define EFI_BOOT_SERVICES_DATA 4
#define EFI_PAGE_SIZE 0x1000
#define EFI_SIZE_TO_PAGES(Size) (((Size) + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE)

// Task priority levels: TPL_HIGH_LEVEL keeps every timer callback of the firmware out.
#define TPL_APPLICATION 4
#define TPL_CALLBACK 8
#define TPL_NOTIFY 16
#define TPL_HIGH_LEVEL 31

typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  VOID *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  VOID *WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  VOID *CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  VOID *ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  VOID *LocateDevicePath;
  VOID *InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  VOID *Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  VOID *GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  EFI_CONNECT_CONTROLLER ConnectController;
  VOID *DisconnectController;
  VOID *OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  EFI_CALCULATE_CRC32 CalculateCrc32;
  VOID *CopyMem;
  VOID *SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
} EFI_BOOT_SERVICES;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, RaiseTPL) == 0x18, "RaiseTPL at 0x18");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, RestoreTPL) == 0x20, "RestoreTPL at 0x20");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, AllocatePages) == 0x28, "AllocatePages at 0x28");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, FreePages) == 0x30, "FreePages at 0x30");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == 0x40, "AllocatePool at 0x40");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, CreateEvent) == 0x50, "CreateEvent at 0x50");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, SetTimer) == 0x58, "SetTimer at 0x58");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, SignalEvent) == 0x68, "SignalEvent at 0x68");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, CloseEvent) == 0x70, "CloseEvent at 0x70");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 0xA8, "RegisterProtocolNotify at 0xA8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateHandle) == 0xB0, "LocateHandle at 0xB0");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, FreePool) == 0x48, "FreePool at 0x48");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80,
                   "InstallProtocolInterface at 0x80");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, UninstallProtocolInterface) == 0x90,
                   "UninstallProtocolInterface at 0x90");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol) == 0x98, "HandleProtocol at 0x98");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, LoadImage) == 0xC8, "LoadImage at 0xC8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, StartImage) == 0xD0, "StartImage at 0xD0");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, UnloadImage) == 0xE0, "UnloadImage at 0xE0");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, ExitBootServices) == 0xE8, "ExitBootServices at 0xE8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, Stall) == 0xF8, "Stall at 0xF8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, SetWatchdogTimer) == 0x100, "SetWatchdogTimer at 0x100");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, ConnectController) == 0x108, "ConnectController at 0x108");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138, "LocateHandleBuffer at 0x138");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "LocateProtocol at 0x140");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 0x148,
                   "InstallMultipleProtocolInterfaces at 0x148");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, CalculateCrc32) == 0x158, "CalculateCrc32 at 0x158");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "CreateEventEx at 0x170");
UEFI_STATIC_ASSERT(sizeof(EFI_BOOT_SERVICES) == 0x178, "EFI_BOOT_SERVICES ends after CreateEventEx");

// Has no status to return, because a successful reset does not come back to the caller.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID *ResetData);

// Variable attributes (UEFI 2.x, section 8.2).
#define EFI_VARIABLE_NON_VOLATILE 0x00000001
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002
// Valid only together with EFI_VARIABLE_BOOTSERVICE_ACCESS. A persistent variable that the OS can
// read too carries 1 | 2 | 4 = 7.
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020
#define EFI_VARIABLE_APPEND_WRITE 0x00000040

// DataSize is the buffer's size in bytes on entry and the data's size on return. With
// EFI_BUFFER_TOO_SMALL it holds the size needed, so a caller can ask first, allocate, then call
// again.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                             UINTN *DataSize, VOID *Data);
// A plain write with DataSize 0 deletes the variable, so an empty value cannot be stored.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, VOID *Data);

// Fourteen pointers follow the header: 0x18 + 14 * 8 = 0x88. Unlike the boot services, these stay
// available after ExitBootServices.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  VOID *GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  VOID *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
} EFI_RUNTIME_SERVICES;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 0x48, "GetVariable at 0x48");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_RUNTIME_SERVICES, SetVariable) == 0x58, "SetVariable at 0x58");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68, "ResetSystem at 0x68");
UEFI_STATIC_ASSERT(sizeof(EFI_RUNTIME_SERVICES) == 0x88, "EFI_RUNTIME_SERVICES ends after QueryVariableInfo");

// One element of the array at ConfigurationTable in the system table. Look up an entry by
// comparing VendorGuid across NumberOfTableEntries elements, as the array has no end marker.
typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes of padding follow this 32-bit field, so ConsoleInHandle starts at 0x28 and ConOut
  // falls at 0x40. Packing the structure would break the offsets pinned below.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_SYSTEM_TABLE, ConOut) == 0x40, "ConOut at 0x40");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x08, "OutputString at 0x08");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58, "RuntimeServices at 0x58");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 0x60, "BootServices at 0x60");
UEFI_STATIC_ASSERT(sizeof(EFI_SYSTEM_TABLE) == 0x78, "EFI_SYSTEM_TABLE is 0x78 bytes");

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif  // PLATFORM_UEFI_TABLES_H_
