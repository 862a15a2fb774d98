// The bench under enforced Secure Boot: the scenarios that need the firmware to check signatures
// (run-scenario.sh boots them with Debian's Secure Boot build of OVMF and its test key enrolled).
#ifndef TESTS_BENCH_BENCH_SECURE_BOOT_H_
#define TESTS_BENCH_BENCH_SECURE_BOOT_H_

#include <Uefi.h>

// Check "secure-boot-enforced": the variable store has Secure Boot on and is past setup mode
// (SecureBoot 1, SetupMode 0), so that what passes after it passed with signatures checked.
BOOLEAN BenchCheckSecureBootEnforced(VOID);

// The signed recorder, driver and sample client load; then LoadImage refuses each image that no
// key in db signed, nothing of those is recorded, and the recorder's log is whole and goes on.
VOID ScenarioSecureBootRefusals(VOID);

// A key of one's own enrolled in db by an authenticated append, after which its driver loads.
VOID ScenarioSecureBootEnrolledKey(VOID);

// Reached only when the boot manager starts the unsigned bench, which it must refuse.
VOID ScenarioSecureBootUnsignedProgram(VOID);

#endif  // TESTS_BENCH_BENCH_SECURE_BOOT_H_
