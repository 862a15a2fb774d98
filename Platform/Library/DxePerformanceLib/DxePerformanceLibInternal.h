#ifndef PLATFORM_DXE_PERFORMANCE_LIB_INTERNAL_H_
#define PLATFORM_DXE_PERFORMANCE_LIB_INTERNAL_H_

#include <Uefi.h>

// Drops the cached recorder, as a fresh load of the image would. Host tests only: each test is a
// new boot, but one process runs them all.
VOID PerformanceLibForgetRecorder(VOID);

#endif  // PLATFORM_DXE_PERFORMANCE_LIB_INTERNAL_H_
