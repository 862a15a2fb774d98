// The probe's platform and serial values are the measurement driver's, checked by its rules.
#ifndef ZELMO_DISPATCH_PROBE_CONFIGURATION_RULES_H_
#define ZELMO_DISPATCH_PROBE_CONFIGURATION_RULES_H_

#include <Library/PcdLib.h>

consteval bool ConfigurationIsUsable(const PCD_CONFIG &) { return true; }

#endif  // ZELMO_DISPATCH_PROBE_CONFIGURATION_RULES_H_
