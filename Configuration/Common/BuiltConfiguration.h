// The values a module is built with: its shipped values with its board's changes on top. Each
// module's ModuleConfiguration.h includes this last, once its PCD_CONFIG and kShippedConfiguration
// are defined, so that every module applies its board the same way.
#ifndef ZELMO_BUILT_CONFIGURATION_H_
#define ZELMO_BUILT_CONFIGURATION_H_

// The board's file, Boards/<board>/BoardConfiguration.h (the build puts the chosen board's folder
// on the include path), defines constexpr void ApplyBoardConfiguration(PCD_CONFIG &Pcd) and
// changes there whatever the board needs.
#include <BoardConfiguration.h>

consteval PCD_CONFIG BuildConfiguration() {
  PCD_CONFIG Pcd = kShippedConfiguration;
  ApplyBoardConfiguration(Pcd);
  return Pcd;
}

#ifdef ZELMO_HOST_BUILD
// Shipped values at start; a test that changes one restores it (Tests/Support/PcdFixture.h).
extern PCD_CONFIG gPcd;
#else
inline constexpr PCD_CONFIG gPcd = BuildConfiguration();
#endif

#endif  // ZELMO_BUILT_CONFIGURATION_H_
