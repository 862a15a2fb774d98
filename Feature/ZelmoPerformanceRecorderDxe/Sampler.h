// Where the boot's time goes, sampled: the interrupted instruction pointer, taken at a fixed rate
// from a timer the firmware leaves unused (an HPET comparator, else the 8254's channel 0, each
// through the I/O APIC; never the local APIC's timer, which the firmware ticks on), from the CPU
// architectural protocol's arrival until boot services end. docs/sampling.md describes it; the
// records are in Include/Protocol/ZelmoPerformanceSampler.h.
#ifndef ZELMO_RECORDER_SAMPLER_H_
#define ZELMO_RECORDER_SAMPLER_H_

#include <Uefi.h>
#include <Protocol/Cpu.h>
#include <Protocol/ZelmoPerformanceSampler.h>

UEFI_C_BEGIN

// Arms the sampler when the build's rate is not 0: at once where the CPU architectural protocol
// is there, else when it appears. Changes nothing of the platform until a source is chosen.
VOID SamplerStart(VOID);
// Stops the source and puts back every register it touched, then gives the vector back. Called
// before the firmware's ExitBootServices; again, it does nothing.
VOID SamplerStop(VOID);

// The protocol the recorder installs on its handle.
ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *SamplerProtocol(VOID);

EFI_STATUS EFIAPI SamplerGetStatistics(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *This, ZELMO_SAMPLER_STATISTICS *Statistics);
EFI_STATUS EFIAPI SamplerGetSamples(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *This, CONST ZELMO_SAMPLE **Samples,
                                    UINTN *Count);

// As the firmware calls them: the interrupt handler, and the notifications of the CPU protocol's
// arrival and of the end of boot services.
VOID EFIAPI SamplerInterrupt(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext);
VOID EFIAPI SamplerCpuArrived(EFI_EVENT Event, VOID *Context);
VOID EFIAPI SamplerBootServicesEnding(EFI_EVENT Event, VOID *Context);

// As a fresh load of the image finds it. Host tests only.
VOID SamplerForget(VOID);

UEFI_C_END

#endif  // ZELMO_RECORDER_SAMPLER_H_
