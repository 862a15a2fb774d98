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

// The firmware-dispatch checks on the probe image, whose three probes report on the serial port
// where they were dispatched; and the instructions from reset to the bench's entry (under QEMU's
// -icount shift=0), for run-benchmarks.sh.
VOID ScenarioFirmwareDispatchProbe(VOID);

// The instructions from reset to the bench, the boot program, under QEMU's -icount shift=0: on
// Debian's image, where none of our protocols may exist, and on the image with the recorder and
// the driver, where both must. The difference is what the two drivers cost the boot.
VOID ScenarioBootCostDebian(VOID);
VOID ScenarioBootCostDrivers(VOID);

// The time-stamp counter as the bench's entry read it, before anything else.
extern UINT64 gBenchEntryCounter;

#endif  // TESTS_BENCH_BENCH_FIRMWARE_IMAGE_H_
