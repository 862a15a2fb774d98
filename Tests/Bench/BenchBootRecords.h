// The recorder's own records of the boot, seen from a boot program: its wrappers of StartImage
// and ConnectController pass every answer through, and keep working under a wrapper of ours.
#ifndef TESTS_BENCH_BENCH_BOOT_RECORDS_H_
#define TESTS_BENCH_BENCH_BOOT_RECORDS_H_

#include <Uefi.h>

// StartImage refuses an image (a handle that is no image, an image started twice): the caller
// gets the status the firmware's own StartImage gives, and the region is recorded as ended.
VOID ScenarioBootRecordsRefusedStart(VOID);

// The bench wraps StartImage and ConnectController after the recorder: both wrappers see every
// call, and the table's CRC32 is valid after every change.
VOID ScenarioBootRecordsSecondWrapper(VOID);

// Whether the boot-services table's CRC32 is that of its header's HeaderSize bytes with the CRC
// field as 0, computed by the firmware's CalculateCrc32 on a copy.
BOOLEAN BenchBootServicesCrcValid(VOID);

#endif  // TESTS_BENCH_BENCH_BOOT_RECORDS_H_
