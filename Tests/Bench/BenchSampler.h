// The recorder's sampler in OVMF: the source it chose, and the samples of the sample DXE driver's
// 50 ms spin found in its image, at the spin's offset.
#ifndef ZELMO_BENCH_SAMPLER_H_
#define ZELMO_BENCH_SAMPLER_H_

#include <Uefi.h>

// The image with the recorder and the sample DXE driver in its volume, the bench as boot program.
VOID ScenarioSamplerFirmware(VOID);
// Debian's image, the recorder loaded by the bench: sampling starts at once (the CPU protocol is
// there), and the bench's own spin is found in the bench's image.
VOID ScenarioSamplerLoaded(VOID);
// The same under enforced Secure Boot, with the signed recorder.
VOID ScenarioSamplerSecureBoot(VOID);
// A machine without an HPET: the same from the 8254's channel 0.
VOID ScenarioSampler8254(VOID);
// One line for the benchmark report: the source, the rate and the deliveries so far.
VOID BenchReportSampler(VOID);
// Under -icount: the instructions one delivery costs, from three spins of the counter.
VOID BenchMeasureSampler(VOID);

#endif  // ZELMO_BENCH_SAMPLER_H_
