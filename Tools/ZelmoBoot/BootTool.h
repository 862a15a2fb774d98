// zelmo-boot's commands as a library: the arguments in, the exit status and the text out, so that
// every case is a row of a test rather than a process.
#ifndef ZELMO_BOOT_TOOL_H_
#define ZELMO_BOOT_TOOL_H_

#include <string>
#include <vector>

namespace ZelmoBoot {

// Exit statuses, as the tools of boot engineers use them.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFound = 1;     // the check found something: a budget exceeded
inline constexpr int kExitBadInput = 2;  // bad input or usage

struct BOOT_TOOL_IO {
  std::string Out;      // for standard output
  std::string Err;      // for standard error: diagnostics only
  bool Colour = false;  // standard output is a terminal that takes colour
};

// Arguments without the program's name.
int RunBootTool(const std::vector<std::string> &Arguments, BOOT_TOOL_IO &Io);

// Content at Path, whole or not at all: written to a temporary file beside it, then renamed over
// it. False with Error set when it cannot be written; Path is then as it was.
bool WriteFileWhole(const std::string &Path, const std::string &Content, std::string &Error);

}  // namespace ZelmoBoot

#endif  // ZELMO_BOOT_TOOL_H_
