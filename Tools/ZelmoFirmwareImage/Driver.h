// A DXE driver image wrapped as a DRIVER file, with its file GUID, name, version and dependency
// expression from the sidecar beside it (X/Name.efi -> X/Name.ffsinfo).
#ifndef TOOLS_ZELMO_FIRMWARE_IMAGE_DRIVER_H_
#define TOOLS_ZELMO_FIRMWARE_IMAGE_DRIVER_H_

#include <string>
#include <vector>

#include "FirmwareImage.h"

namespace ZelmoFirmwareImage {

struct DriverInfo {
  Guid Name{};
  std::string UiName;
  std::string Version;
  std::vector<Guid> Depex;  // protocols that must all be present; empty is TRUE
};

// Reads a sidecar: one "key = value" per line, '#' starts a comment, blank lines allowed; the
// keys guid, name and version once each, depex at most once. Throws Error "FILE:LINE: ..."
// (line 0 for what is missing from the whole file).
DriverInfo ParseDriverInfo(const std::string &Text, const std::string &Path);

// Checks that Image is a PE32+ image for x64 with subsystem 11 (boot-service driver) or 12
// (runtime driver); throws Error naming what is not.
void CheckDriverImage(const Bytes &Image);

// The DXE_DEPEX, PE32, USER_INTERFACE and VERSION sections of a DRIVER file, in that order.
Bytes DriverFileData(const Bytes &Image, const DriverInfo &Info);

// The sidecar's path for a driver's: the extension replaced by .ffsinfo.
std::string SidecarPath(const std::string &DriverPath);

}  // namespace ZelmoFirmwareImage

#endif  // TOOLS_ZELMO_FIRMWARE_IMAGE_DRIVER_H_
