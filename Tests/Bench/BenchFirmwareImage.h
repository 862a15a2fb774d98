// Scenarios on a firmware image that the build put the drivers into (FirmwareImage/): the bench
// boots as the boot program, after the DXE dispatcher and the boot manager did their work, and
// checks what they left.
#ifndef TESTS_BENCH_BENCH_FIRMWARE_IMAGE_H_
#define TESTS_BENCH_BENCH_FIRMWARE_IMAGE_H_

#include <Uefi.h>

// The recorder, the driver and the sample DXE driver were loaded from a firmware volume in this
// order, before the bench; the recorder holds the sample's regions, marked through the driver
// during DXE.
VOID ScenarioFirmwareDispatch(VOID);
// The image without the recorder: the driver and the sample were loaded from the volume, no
// performance protocol exists, and the sample finished its work with its marks dropped.
VOID ScenarioFirmwareDispatchNoRecorder(VOID);

#endif  // TESTS_BENCH_BENCH_FIRMWARE_IMAGE_H_
