// Everything a UEFI driver of this tree needs from the environment.
#ifndef PLATFORM_UEFI_H_
#define PLATFORM_UEFI_H_

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiTables.h>

#endif  // PLATFORM_UEFI_H_
