// Every build value of the sample DXE driver, with the value it ships with: the platform's and the
// serial path's, from ../Common/PlatformConfiguration.h, and the file that wraps it in a firmware
// volume. A board changes values in its file under Boards/<board>/ (selected with
// -DZELMO_BOARD=<board>), and host tests change them per test through gPcd.
#ifndef ZELMO_MODULE_CONFIGURATION_H_
#define ZELMO_MODULE_CONFIGURATION_H_

#include "../Common/FirmwareFileConfiguration.h"
#include "../Common/PlatformConfiguration.h"

// All of the sample's values are the ones the platform and the serial path read.
struct PCD_CONFIG : PLATFORM_PCD_CONFIG {};

inline constexpr PCD_CONFIG kShippedConfiguration = {kShippedPlatformConfiguration};

// The file that wraps the image in a firmware volume. The dispatcher starts the sample once the
// measurement protocol is installed (its marks would be dropped before) and the Metronome
// architectural protocol is, without which Stall cannot count time.
inline constexpr FIRMWARE_FILE_CONFIG kFirmwareFile = {
    .FileGuid = "7073589F-7499-4CBE-AAB6-5F2CAEE358A7",
    .UiName = "ZelmoSampleDxe",
    .Version = "1.0",
    .Depex = "C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B 26BACCB2-6F42-11D4-BCE7-0080C73C8881",
};

#include "../Common/BuiltConfiguration.h"

#endif  // ZELMO_MODULE_CONFIGURATION_H_
