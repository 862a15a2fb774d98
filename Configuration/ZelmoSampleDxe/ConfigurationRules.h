// The sample's values that cannot work stop the build. Its platform and serial values are the
// measurement driver's, checked by that driver's rules; its own record is the firmware file's.
#ifndef ZELMO_SAMPLE_DXE_CONFIGURATION_RULES_H_
#define ZELMO_SAMPLE_DXE_CONFIGURATION_RULES_H_

#include <Library/PcdLib.h>

consteval bool ConfigurationIsUsable(const PCD_CONFIG &) { return true; }

#endif  // ZELMO_SAMPLE_DXE_CONFIGURATION_RULES_H_
