// zelmo-boot metrics: the boot that read finds, in Prometheus's text exposition format, for the
// node exporter's textfile collector. Every series a machine sends is bounded: the basic record's
// phases, the recorder's counts, the firmware's identity, the sampler's counts, and at most a fixed
// number of regions and of sampled images.
#ifndef ZELMO_BOOT_METRICS_H_
#define ZELMO_BOOT_METRICS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BootTool.h"
#include "FpdtReader.h"

namespace ZelmoBoot {

inline constexpr std::size_t kMetricsDefaultTopRegions = 20;
inline constexpr std::size_t kMetricsDefaultHistoryBoots = 10;
// The largest --top and --boots: a machine's series stay bounded whatever a unit file says.
inline constexpr std::size_t kMetricsMaximumTop = 1000;

// The firmware's identity, from the kernel's DMI files, as labels of zelmo_boot_firmware_info.
struct FIRMWARE_IDENTITY {
  std::string SysVendor;
  std::string ProductName;
  std::string BiosVendor;
  std::string BiosVersion;
  std::string BiosDate;
};

// The firmware time of earlier boots of this machine, for the rules' "against its own median".
struct FIRMWARE_HISTORY {
  std::size_t Boots = 0;       // earlier boots the median is over; 0: none known yet
  double MedianSeconds = 0.0;  // of those boots' zelmo_boot_firmware_seconds
};

struct BOOT_METRICS_INPUT {
  const FIRMWARE_BOOT *Boot = nullptr;
  const FPDT_ERROR *Error = nullptr;  // null when the boot was read
  FIRMWARE_IDENTITY Identity;
  FIRMWARE_HISTORY History;
  std::size_t TopRegions = kMetricsDefaultTopRegions;  // and as many sampled images
};

// A label value as the format requires it: backslash, double quote and line feed escaped, and the
// firmware's bytes (CHAR8, ISO Latin-1) as UTF-8, so that any byte of a name gives valid text.
std::string EscapeLabelValue(std::string_view Latin1);

// The exposition text: HELP and TYPE lines, then the samples, no timestamps (the collector
// refuses them).
std::string RenderBootMetrics(const BOOT_METRICS_INPUT &Input);

// The history file: one line per boot, "BOOT-ID FIRMWARE-NS", oldest first. Takes the boots
// before this one (the last Boots of them) into History, and gives the file's new text with this
// boot added (or its line replaced, when the command runs twice in one boot), at most Boots + 1
// lines. A line that does not parse discards the file's boots, with Warning said.
std::string UpdateFirmwareHistory(const std::string &Text, const std::string &BootId, std::uint64_t FirmwareNs,
                                  std::size_t Boots, FIRMWARE_HISTORY &History, std::string &Warning);

// zelmo-boot metrics [-o FILE] [--top N] [--history FILE] [--boots N] [--fpdt FILE] [--memory FILE]
//                    [--sysfs DIR] [--dmi DIR] [--boot-id FILE]
int RunMetricsCommand(const std::vector<std::string> &Arguments, BOOT_TOOL_IO &Io);

}  // namespace ZelmoBoot

#endif  // ZELMO_BOOT_METRICS_H_
