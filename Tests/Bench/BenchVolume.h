// Files on the volume the bench was started from: the driver image and the sample client are
// loaded from there as the shell's "load" does, and the scenario name is read from there.
#ifndef TESTS_BENCH_BENCH_VOLUME_H_
#define TESTS_BENCH_BENCH_VOLUME_H_

#include <Uefi.h>

// Where run-scenario.sh puts the files, as paths on the volume.
#define BENCH_DRIVER_PATH "\\EFI\\Zelmo\\ZelmoPerformanceMeasurementDxe.efi"
#define BENCH_CLIENT_PATH "\\EFI\\Zelmo\\ZelmoSampleClient.efi"
#define BENCH_EMPTY_IMAGE_PATH "\\EFI\\Zelmo\\ZelmoEmptyImage.efi"
#define BENCH_SCENARIO_PATH "\\EFI\\Zelmo\\Scenario.txt"
#define BENCH_RECORDER_PATH "\\EFI\\Zelmo\\ZelmoPerformanceRecorderDxe.efi"
#define BENCH_REPORT_PATH "\\EFI\\Zelmo\\ZelmoReport.efi"

// LoadImage of the file at Path on the bench's own volume, through a device path (the volume's
// and a file node), then StartImage. LoadStatus and StartStatus receive the two results; Image
// the new image handle (NULL when the load failed).
// LoadImage alone, as above; Image is NULL when the load failed.
EFI_STATUS BenchLoad(CONST CHAR8 *Path, EFI_HANDLE *Image);

VOID BenchLoadAndStart(CONST CHAR8 *Path, EFI_STATUS *LoadStatus, EFI_STATUS *StartStatus, EFI_HANDLE *Image);

// The recorder the scenarios that measure marks start with; its start is checked, the handle left
// to the firmware, which keeps the recorder resident.
VOID BenchStartRecorder(VOID);

// Reads up to Capacity - 1 bytes of the file at Path into Buffer and ends them with a NUL; Length,
// when given, receives the number of bytes read.
EFI_STATUS BenchReadFile(CONST CHAR8 *Path, CHAR8 *Buffer, UINTN Capacity, UINTN *Length = NULL);

#endif  // TESTS_BENCH_BENCH_VOLUME_H_
