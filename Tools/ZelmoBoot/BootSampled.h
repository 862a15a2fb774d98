// zelmo-boot show and compare over the report's samples.folded: the sampled time per image, its
// flame graph drawn by the report's own renderer, and two sets of boots' sampled time side by
// side with the budget of the regions' comparison.
#ifndef ZELMO_BOOT_SAMPLED_H_
#define ZELMO_BOOT_SAMPLED_H_

#include <string>
#include <vector>

#include "BootTool.h"

namespace ZelmoBoot {

// An argument that names a samples.folded: one ending in ".folded".
bool NamesSampledFiles(const std::vector<std::string> &Arguments);

// zelmo-boot show FILE.folded [--sample-us US] [--flame OUT]
int ShowSampled(const std::vector<std::string> &Arguments, BOOT_TOOL_IO &Io);

// zelmo-boot compare BEFORE.folded... -- AFTER.folded... --sample-us US [--budget PCT] [--floor US]
//                    [--drop-first] [--json]
int CompareSampled(const std::vector<std::string> &Arguments, BOOT_TOOL_IO &Io);

}  // namespace ZelmoBoot

#endif  // ZELMO_BOOT_SAMPLED_H_
