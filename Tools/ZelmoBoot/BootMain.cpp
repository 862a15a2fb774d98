// zelmo-boot: a thin front for the library; everything it decides is in BootTool.cpp.
#include "BootTool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int Count, char **Values) {
  std::vector<std::string> Arguments(Values + 1, Values + Count);
  ZelmoBoot::BOOT_TOOL_IO Io;
  const char *Term = std::getenv("TERM");
  Io.Colour = isatty(STDOUT_FILENO) != 0 && std::getenv("NO_COLOR") == nullptr &&
              (Term == nullptr || std::strcmp(Term, "dumb") != 0);
  const int Status = ZelmoBoot::RunBootTool(Arguments, Io);
  std::fwrite(Io.Out.data(), 1, Io.Out.size(), stdout);
  std::fwrite(Io.Err.data(), 1, Io.Err.size(), stderr);
  // Output that did not reach its reader (a full disk, a closed pipe) is a failure, not a result.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zelmo-boot: cannot write the output: %s\n", std::strerror(errno));
    return ZelmoBoot::kExitBadInput;
  }
  return Status;
}
