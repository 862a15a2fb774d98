// Every build value of this module, with the value it ships with: the platform's and the serial
// path's, from ../Common/PlatformConfiguration.h, which is the only place they are written down.
// A board changes values in its own file, Boards/<board>/BoardConfiguration.h next to this one
// (selected with -DZELMO_BOARD=<board>), and host tests change them per test through gPcd. The platform and library
// code linked into this module's image reads the record through Library/PcdLib.h, compiled against this folder.
#ifndef ZELMO_MODULE_CONFIGURATION_H_
#define ZELMO_MODULE_CONFIGURATION_H_

#include "../Common/FirmwareFileConfiguration.h"
#include "../Common/PlatformConfiguration.h"

// All of this driver's values are the ones the platform and the serial path read.
struct PCD_CONFIG : PLATFORM_PCD_CONFIG {};

inline constexpr PCD_CONFIG kShippedConfiguration = {kShippedPlatformConfiguration};

// The file that wraps the image in a firmware volume. The driver asks for nothing: it goes first, right after the
// recorder, so that every driver dispatched after it finds the protocol.
inline constexpr FIRMWARE_FILE_CONFIG kFirmwareFile = {
    .FileGuid = "2DD49A88-AAC0-4172-A6EA-02509790F0D2",
    .UiName = "ZelmoPerformanceMeasurementDxe",
    .Version = "1.0",
    .Depex = "TRUE",
};

#include "../Common/BuiltConfiguration.h"

#endif  // ZELMO_MODULE_CONFIGURATION_H_
