// Build configuration of the module being built. Each module's description supplies the record
// (ModuleConfiguration.h on the include path); this header only says how code reads it.
//
// Firmware build: the record is a compile-time constant, so every test on a value folds away, and
// the few values that live in writable data are read from a small writable copy.
// Host build: the record is one writable global, so a test may change any value for its own run.
#ifndef PLATFORM_LIBRARY_PCD_LIB_H_
#define PLATFORM_LIBRARY_PCD_LIB_H_

#include <ModuleConfiguration.h>

#define PcdGet(Name) (gPcd.Name)

#ifdef ZELMO_HOST_BUILD
#define PcdGetVariable(Name) (gPcd.Name)
#else
#define PcdGetVariable(Name) (gPcdVariables.Name)
#endif

#endif  // PLATFORM_LIBRARY_PCD_LIB_H_
