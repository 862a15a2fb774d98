// The dispatch probe's build values: the platform's and the serial path's, and the three firmware
// files the bench's probe image holds, one image under three GUIDs, so that each copy stands at
// another place in the dispatch order.
#ifndef ZELMO_MODULE_CONFIGURATION_H_
#define ZELMO_MODULE_CONFIGURATION_H_

#include "../../../../Configuration/Common/FirmwareFileConfiguration.h"
#include "../../../../Configuration/Common/PlatformConfiguration.h"

struct PCD_CONFIG : PLATFORM_PCD_CONFIG {};

inline constexpr PCD_CONFIG kShippedConfiguration = {kShippedPlatformConfiguration};

// First among the files, right before the recorder: nothing else runs between the two, so the
// probe sees what the recorder sees at its start.
inline constexpr FIRMWARE_FILE_CONFIG kFirmwareFile = {
    .FileGuid = "42CB689F-E1C1-4875-BBA3-E1836184E13D",
    .UiName = "ZelmoDispatchProbeBeforeRecorder",
    .Version = "1.0",
    .Depex = "TRUE",
};

// Right after the driver: what the driver saw, and the driver itself.
inline constexpr FIRMWARE_FILE_CONFIG kFirmwareFileAfterDriver = {
    .FileGuid = "61F6C073-E263-44D9-962D-3DAA661F0E27",
    .UiName = "ZelmoDispatchProbeAfterDriver",
    .Version = "1.0",
    .Depex = "TRUE",
};

// With the sample DXE driver's depex (Tests/Bench/CMakeLists.txt stops the build when the two
// differ), right before it: the dispatcher finds both ready in the same pass and starts them in
// the volume's order.
inline constexpr FIRMWARE_FILE_CONFIG kFirmwareFileBeforeSample = {
    .FileGuid = "3DF94278-1992-41D5-8A4D-989629570279",
    .UiName = "ZelmoDispatchProbeBeforeSample",
    .Version = "1.0",
    .Depex = "C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B 26BACCB2-6F42-11D4-BCE7-0080C73C8881",
};

#include "../../../../Configuration/Common/BuiltConfiguration.h"

#endif  // ZELMO_MODULE_CONFIGURATION_H_
