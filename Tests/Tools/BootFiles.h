// marks.csv files for the boots tool's tests, written as the report writes them, in a folder of
// the test's own.
#ifndef TESTS_TOOLS_BOOT_FILES_H_
#define TESTS_TOOLS_BOOT_FILES_H_

#include "Tools/ZelmoBoot/BootTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

// Module and Token are borrowed pointers, and CsvOf writes them as they stand: text with a comma
// or a quote must arrive already quoted.
struct CSV_REGION {
  const char *Module;
  const char *Token;
  std::uint64_t StartUs;
  std::int64_t DurationUs;  // below 0: never ended
  std::uint32_t Depth = 0;
};

inline std::string CsvOf(const std::vector<CSV_REGION> &Regions) {
  std::string Text = "start_us,duration_us,depth,module,token,handle\r\n";
  for (const CSV_REGION &Region : Regions) {
    // A negative duration leaves the field empty, so -1 gives "0,,0,Drv,Init,...". The handle is
    // the same for all regions.
    Text += std::to_string(Region.StartUs) + "," +
            (Region.DurationUs < 0 ? std::string() : std::to_string(Region.DurationUs)) + "," +
            std::to_string(Region.Depth) + "," + Region.Module + "," + Region.Token + ",0x0000000000001000\r\n";
  }
  return Text;
}

class BootFolder {
 public:
  // Must be built inside a running test, as gtest has no current test otherwise. The process
  // number and the test's name keep parallel runs apart, but a second folder in the same test
  // would get the same path and delete the first one's files.
  BootFolder() {
    const ::testing::TestInfo *Test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string(Test->test_suite_name()) + "-" + Test->name();
    for (char &Character : Name) {
      // The names of parameterised tests contain slashes, which would otherwise become subfolders.
      Character = std::isalnum(static_cast<unsigned char>(Character)) ? Character : '-';
    }
    Path_ = std::filesystem::path(::testing::TempDir()) / ("zelmo-boot-" + std::to_string(getpid()) + "-" + Name);
    std::filesystem::remove_all(Path_);
    std::filesystem::create_directories(Path_);
  }
  ~BootFolder() { std::filesystem::remove_all(Path_); }

  std::string Write(const std::string &Name, const std::string &Text) const {
    const std::filesystem::path File = Path_ / Name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(File, std::ios::binary) << Text;
    return File.string();
  }
  std::string Path(const std::string &Name) const { return (Path_ / Name).string(); }

  static std::string Read(const std::string &File) {
    std::ifstream In(File, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }

 private:
  std::filesystem::path Path_;
};

inline int RunTool(const std::vector<std::string> &Arguments, ZelmoBoot::BOOT_TOOL_IO &Io) {
  return ZelmoBoot::RunBootTool(Arguments, Io);
}

#endif  // TESTS_TOOLS_BOOT_FILES_H_
