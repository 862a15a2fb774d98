// What zelmo-boot's commands share in reading their arguments.
#ifndef ZELMO_BOOT_OPTIONS_H_
#define ZELMO_BOOT_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BootTool.h"
#include "ZelmoReportLib/Host/BootCsv.h"

#include <functional>

namespace ZelmoBoot {

// "zelmo-boot: COMMAND: What" and the hint to ask for help, on standard error; kExitBadInput.
int Usage(BOOT_TOOL_IO &Io, const char *Command, const std::string &What);

// "--name VALUE" or "--name=VALUE"; Index is moved past what was taken. Missing: the name came
// last, without its value.
bool OptionValue(const std::vector<std::string> &List, std::size_t &Index, std::string_view Name,
                 std::optional<std::string> &Value, bool &Missing);

// Decimal digits only, no sign, within 64 bits.
bool ParseUnsigned(const std::string &Text, std::uint64_t &Value);

// A percentage: digits, with a decimal point and more digits if wanted.
bool ParsePercent(const std::string &Text, double &Value);

bool IsHelp(const std::string &Argument);

// Called once a command's own options were tried: what looks like an option is one it does not
// know, refused rather than read as a file; "-" alone is a file.
bool TakeFile(const std::string &Argument, std::vector<std::string> &Files);

// What a kind of file brings to compare: its help, an option of its own (true when List[Index]
// was it; Refused set to the exit status when its value is bad), a check of the files on each
// side before any is read (an exit status refuses them), and the reader that makes them boots.
struct BOOT_COMPARE_INPUT {
  const char *Help;
  std::function<bool(const std::vector<std::string> &List, std::size_t &Index, std::optional<int> &Refused)> Option;
  std::function<std::optional<int>(const std::vector<std::string> &Before, const std::vector<std::string> &After)>
      Check;
  std::function<bool(const std::vector<std::string> &Paths, std::vector<BOOT> &Boots, BOOT_TOOL_IO &Io)> Read;
};

// compare's options, its budget and its table or JSON, over the boots Input reads.
int CompareWith(const std::vector<std::string> &List, BOOT_TOOL_IO &Io, const BOOT_COMPARE_INPUT &Input);

}  // namespace ZelmoBoot

#endif  // ZELMO_BOOT_OPTIONS_H_
