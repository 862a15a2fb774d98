// The commands of zelmo-fwimage, callable from tests: each takes its arguments (after the
// command's name) and two streams, and returns the exit status (0 done, 1 the check found
// something, 2 bad input or usage). Diagnostics read "zelmo-fwimage: FILE: what (where)".
#ifndef TOOLS_ZELMO_FIRMWARE_IMAGE_COMMANDS_H_
#define TOOLS_ZELMO_FIRMWARE_IMAGE_COMMANDS_H_

#include <ostream>
#include <string>
#include <vector>

#include "Driver.h"
#include "FirmwareImage.h"

namespace ZelmoFirmwareImage {

inline constexpr const char *kToolName = "zelmo-fwimage";

// The whole command line after the program's name.
int RunTool(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err);

// The pieces the commands are made of.
struct Driver {
  std::string Path;
  DriverInfo Info;
  Bytes Image;
};
// Reads a driver and its sidecar; throws Error with the file's name in front of the reason.
Driver LoadDriver(const std::string &Path);
// Puts each driver into the volume that holds the DXE core, in the order given, after the pad
// holding the volume's extended header with First, else after the last file. Returns that volume.
const Volume &InsertDrivers(Image &Target, const std::vector<Driver> &Drivers, bool First);
// Takes each file out of every volume that holds it.
void RemoveFiles(Image &Target, const std::vector<Guid> &Names);
// The listing as a table and as JSON.
std::string ListTable(const Image &Target);
std::string ListJson(const Image &Target, const std::string &Path);
// Writes Data to Path through a temporary file beside it, renamed at the end; refuses a path
// that is Input under any spelling (same device and inode).
void WriteOutput(const std::string &Input, const std::string &Path, const Bytes &Data);
// The largest file the tool reads, image or driver: the largest flash parts hold 256 MiB, and a
// device without end (a pipe, /dev/zero) is read no further.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
Bytes ReadFileBytes(const std::string &Path);

}  // namespace ZelmoFirmwareImage

#endif  // TOOLS_ZELMO_FIRMWARE_IMAGE_COMMANDS_H_
