// The recorder's own build values, with the values it ships with.
#ifndef ZELMO_RECORDER_CONFIGURATION_H_
#define ZELMO_RECORDER_CONFIGURATION_H_

#include <Uefi.h>

struct RECORDER_CONFIG {
  UINT32 PcdPerformanceRecorderLogCapacity;  // records the static log holds
};

inline constexpr RECORDER_CONFIG kRecorderShippedConfiguration = {
    .PcdPerformanceRecorderLogCapacity = 512,
};

#ifdef ZELMO_HOST_BUILD
// Shipped values at start; a test may lower the capacity below the built one for its own run.
extern RECORDER_CONFIG gRecorderPcd;
#else
inline constexpr RECORDER_CONFIG gRecorderPcd = kRecorderShippedConfiguration;
#endif

#endif  // ZELMO_RECORDER_CONFIGURATION_H_
