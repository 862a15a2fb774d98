// One module's kFirmwareFile as the compiler reads it, compiled once per module against that
// module's configuration folder; ZELMO_RECORD_FUNCTION names the function for that module.
#include <ModuleConfiguration.h>

// Every module's header defines an inline kFirmwareFile, and one test links all three: the linker
// would keep one of them for all. A copy made at compile time, with internal linkage, keeps this
// module's values.
static constexpr FIRMWARE_FILE_CONFIG kRecord = kFirmwareFile;

const FIRMWARE_FILE_CONFIG &ZELMO_RECORD_FUNCTION() { return kRecord; }
