// Base types of the UEFI environment, written from the public UEFI specification.
// Usable from C and C++ so that drivers written in either can include the protocol headers.
#ifndef PLATFORM_UEFI_BASE_TYPE_H_
#define PLATFORM_UEFI_BASE_TYPE_H_

#ifdef __cplusplus
#define UEFI_STATIC_ASSERT(Expression, Message) static_assert(Expression, Message)
#else
#define UEFI_STATIC_ASSERT(Expression, Message) _Static_assert(Expression, Message)
#endif

// Declarations shared with C callers carry C linkage, so a driver written in C links against them.
#ifdef __cplusplus
#define UEFI_C_BEGIN extern "C" {
#define UEFI_C_END }
#else
#define UEFI_C_BEGIN
#define UEFI_C_END
#endif

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef signed char INT8;
typedef short INT16;
typedef int INT32;
typedef long long INT64;
typedef UINT64 UINTN;
typedef INT64 INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef unsigned short CHAR16;
typedef void VOID;

UEFI_STATIC_ASSERT(sizeof(UINT64) == 8 && sizeof(UINTN) == 8, "x64 only: UINTN is 64 bits");
UEFI_STATIC_ASSERT(sizeof(VOID *) == 8, "x64 only: pointers are 64 bits");
UEFI_STATIC_ASSERT(sizeof(CHAR16) == 2 && sizeof(UINT32) == 4, "UEFI scalar sizes");

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#define CONST const
#define IN
#define OUT
#define OPTIONAL

#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void *)0)
#endif

// Every function that firmware or another driver calls uses the Microsoft x64 convention, in the
// host build too, so a protocol member is called exactly as firmware would call it.
#define EFIAPI __attribute__((ms_abi))

// Variable arguments of EFIAPI functions follow the Microsoft convention as well.
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_END(Marker) __builtin_ms_va_end(Marker)

typedef UINTN RETURN_STATUS;
typedef RETURN_STATUS EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
UEFI_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

#define MAX_BIT 0x8000000000000000ULL
#define ENCODE_ERROR(StatusCode) ((RETURN_STATUS)(MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode) ((RETURN_STATUS)(StatusCode))
#define RETURN_ERROR(StatusCode) (((RETURN_STATUS)(StatusCode)&MAX_BIT) != 0)
#define EFI_ERROR(StatusCode) RETURN_ERROR(StatusCode)

#define RETURN_SUCCESS ((RETURN_STATUS)0)
#define RETURN_LOAD_ERROR ENCODE_ERROR(1)
#define RETURN_INVALID_PARAMETER ENCODE_ERROR(2)
#define RETURN_UNSUPPORTED ENCODE_ERROR(3)
#define RETURN_BAD_BUFFER_SIZE ENCODE_ERROR(4)
#define RETURN_BUFFER_TOO_SMALL ENCODE_ERROR(5)
#define RETURN_NOT_READY ENCODE_ERROR(6)
#define RETURN_DEVICE_ERROR ENCODE_ERROR(7)
#define RETURN_WRITE_PROTECTED ENCODE_ERROR(8)
#define RETURN_OUT_OF_RESOURCES ENCODE_ERROR(9)
#define RETURN_NOT_FOUND ENCODE_ERROR(14)
#define RETURN_ACCESS_DENIED ENCODE_ERROR(15)
#define RETURN_ALREADY_STARTED ENCODE_ERROR(20)
#define RETURN_INCOMPATIBLE_VERSION ENCODE_ERROR(25)
#define RETURN_WARN_UNKNOWN_GLYPH ENCODE_WARNING(1)
#define RETURN_WARN_DELETE_FAILURE ENCODE_WARNING(2)
#define RETURN_WARN_BUFFER_TOO_SMALL ENCODE_WARNING(4)
#define RETURN_WARN_STALE_DATA ENCODE_WARNING(5)

#define EFI_SUCCESS RETURN_SUCCESS
#define EFI_LOAD_ERROR RETURN_LOAD_ERROR
#define EFI_INVALID_PARAMETER RETURN_INVALID_PARAMETER
#define EFI_UNSUPPORTED RETURN_UNSUPPORTED
#define EFI_BUFFER_TOO_SMALL RETURN_BUFFER_TOO_SMALL
#define EFI_NOT_READY RETURN_NOT_READY
#define EFI_DEVICE_ERROR RETURN_DEVICE_ERROR
#define EFI_OUT_OF_RESOURCES RETURN_OUT_OF_RESOURCES
#define EFI_NOT_FOUND RETURN_NOT_FOUND
#define EFI_ACCESS_DENIED RETURN_ACCESS_DENIED
#define EFI_ALREADY_STARTED RETURN_ALREADY_STARTED
#define EFI_INCOMPATIBLE_VERSION RETURN_INCOMPATIBLE_VERSION
#define EFI_WARN_UNKNOWN_GLYPH RETURN_WARN_UNKNOWN_GLYPH
#define EFI_WARN_DELETE_FAILURE RETURN_WARN_DELETE_FAILURE
#define EFI_WARN_BUFFER_TOO_SMALL RETURN_WARN_BUFFER_TOO_SMALL
#define EFI_WARN_STALE_DATA RETURN_WARN_STALE_DATA

#endif  // PLATFORM_UEFI_BASE_TYPE_H_
