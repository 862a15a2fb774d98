// Build configuration of the module being built. The record comes from the configuration layer:
// each module has its own ModuleConfiguration.h, in Configuration/<module>/, and the platform
// objects of its image are compiled with that folder on the include path. This header only says
// how code reads the record.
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
