// Every build value of the recorder, with the value it ships with: the platform's and the serial
// path's, from ../Common/PlatformConfiguration.h, and its own below. A board changes values in
// its file under Boards/<board>/ (selected with -DZELMO_BOARD=<board>), and host tests change them
// per test through gPcd.
#ifndef ZELMO_MODULE_CONFIGURATION_H_
#define ZELMO_MODULE_CONFIGURATION_H_

#include "../Common/PlatformConfiguration.h"

struct PCD_CONFIG : PLATFORM_PCD_CONFIG {
  UINT32 PcdPerformanceRecorderLogCapacity;  // records the static log holds; more starts are dropped
  // Hand the log to the OS in an FPDT where the firmware publishes none (120 bytes of reserved
  // memory per record of capacity, and the stall below added to the boot once).
  BOOLEAN PcdPerformanceRecorderPublishBootTable;
  // Microseconds of gBS->Stall against which the counter's frequency is measured for the FPDT.
  UINT32 PcdPerformanceRecorderFrequencyStall;
};

inline constexpr PCD_CONFIG kShippedConfiguration = {kShippedPlatformConfiguration, 512, TRUE, 10000};

// The board's file, Boards/<board>/BoardConfiguration.h, defines
// constexpr void ApplyBoardConfiguration(PCD_CONFIG &Pcd).
#include <BoardConfiguration.h>

consteval PCD_CONFIG BuildConfiguration() {
  PCD_CONFIG Pcd = kShippedConfiguration;
  ApplyBoardConfiguration(Pcd);
  return Pcd;
}

#ifdef ZELMO_HOST_BUILD
// Shipped values at start; a test that changes one restores it (Tests/Support/PcdFixture.h). The
// log keeps the built capacity as its size, so a test may only lower the capacity.
extern PCD_CONFIG gPcd;
#else
inline constexpr PCD_CONFIG gPcd = BuildConfiguration();
#endif

#endif  // ZELMO_MODULE_CONFIGURATION_H_
