// ZELMO_PERFORMANCE_SAMPLER_PROTOCOL: where the boot's time went, as the recorder sampled it. The
// recorder samples the interrupted instruction pointer from an interrupt source the firmware
// leaves unused, and keeps every image's range with the times it held it, so that a reader can
// charge each sample to the image that held the address at that moment. Installed by the recorder
// on its own handle, beside ZELMO_PERFORMANCE_RECORDER_PROTOCOL.
// Include this header from C or C++; the caller defines the GUID variable once.
#ifndef ZELMO_PROTOCOL_PERFORMANCE_SAMPLER_H_
#define ZELMO_PROTOCOL_PERFORMANCE_SAMPLER_H_

#include <Uefi.h>

#define ZELMO_PERFORMANCE_SAMPLER_PROTOCOL_GUID                                    \
  {                                                                                \
    0x3C7A51E2, 0x86D4, 0x4F0B, { 0xA1, 0x5E, 0x27, 0xC9, 0x40, 0x6B, 0xD3, 0x18 } \
  }

#define ZELMO_PERFORMANCE_SAMPLER_PROTOCOL_REVISION 1

// Where the samples came from.
#define ZELMO_SAMPLER_SOURCE_OFF 0        // the build's rate is 0
#define ZELMO_SAMPLER_SOURCE_NONE 1       // no source the firmware leaves free: nothing programmed
#define ZELMO_SAMPLER_SOURCE_HPET 2       // an HPET comparator, through the IOAPIC
#define ZELMO_SAMPLER_SOURCE_8254 3       // the 8254's channel 0, through the IOAPIC
#define ZELMO_SAMPLER_SOURCE_WAITING 4    // armed: the CPU architectural protocol has not appeared yet
#define ZELMO_SAMPLER_SOURCE_NO_VECTOR 5  // no free vector above the exceptions: nothing programmed
#define ZELMO_SAMPLER_SOURCE_NO_MEMORY 6  // the sample buffer could not be allocated: nothing programmed

// One delivery: the interrupted instruction pointer and the time-stamp counter in the handler.
typedef struct {
  UINT64 Rip;
  UINT64 TimeStamp;
} ZELMO_SAMPLE;
UEFI_STATIC_ASSERT(sizeof(ZELMO_SAMPLE) == 16, "two words");

typedef struct {
  UINT64 Source;          // ZELMO_SAMPLER_SOURCE_*
  UINT64 RateHz;          // the rate asked for, from the build
  UINT64 Vector;          // the vector the handler took, 0 when none
  UINT64 PeriodTicks;     // the period in time-stamp ticks, 0 while the counter's frequency is not known
  UINT64 Capacity;        // samples the buffer holds
  UINT64 Count;           // samples in the buffer
  UINT64 Dropped;         // deliveries with the buffer full
  UINT64 Doubled;         // deliveries less than a quarter period after the last one, not kept
  UINT64 Late;            // deliveries more than one and a half periods after the last one
  UINT64 StartTimeStamp;  // when the source was started, 0 when it never was
  UINT64 StopTimeStamp;   // when it was stopped, 0 while it runs
} ZELMO_SAMPLER_STATISTICS;
UEFI_STATIC_ASSERT(sizeof(ZELMO_SAMPLER_STATISTICS) == 88, "eleven counters");

// An image's range and the time it held it. An image loaded before the recorder (the DXE core,
// the a priori drivers) has LoadTimeStamp 0; one still loaded has UnloadTimeStamp 0.
typedef struct {
  UINT64 ImageBase;
  UINT64 ImageSize;
  UINT64 LoadTimeStamp;
  UINT64 UnloadTimeStamp;
  EFI_HANDLE ImageHandle;
  CHAR8 Name[32];  // as the recorder's image records name it, NUL-terminated
} ZELMO_SAMPLED_IMAGE;
UEFI_STATIC_ASSERT(sizeof(ZELMO_SAMPLED_IMAGE) == 72, "four words, a handle and the name");

typedef struct ZELMO_PERFORMANCE_SAMPLER_PROTOCOL ZELMO_PERFORMANCE_SAMPLER_PROTOCOL;

// EFIAPI. Fills Statistics; EFI_INVALID_PARAMETER when it is NULL. This is not consulted.
typedef EFI_STATUS(EFIAPI *ZELMO_PERFORMANCE_SAMPLER_GET_STATISTICS)(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *This,
                                                                     ZELMO_SAMPLER_STATISTICS *Statistics);
// EFIAPI. Points Samples at the recorder's buffer and sets Count to the samples in it, in the
// order taken; the buffer stays valid until boot services end and only grows at its end.
// EFI_INVALID_PARAMETER when either pointer is NULL. This is not consulted.
typedef EFI_STATUS(EFIAPI *ZELMO_PERFORMANCE_SAMPLER_GET_SAMPLES)(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *This,
                                                                  CONST ZELMO_SAMPLE **Samples, UINTN *Count);
// EFIAPI. The same for the images the recorder knows, in the order it learnt of them.
typedef EFI_STATUS(EFIAPI *ZELMO_PERFORMANCE_SAMPLER_GET_IMAGES)(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *This,
                                                                 CONST ZELMO_SAMPLED_IMAGE **Images, UINTN *Count);

struct ZELMO_PERFORMANCE_SAMPLER_PROTOCOL {
  UINT64 Revision;  // ZELMO_PERFORMANCE_SAMPLER_PROTOCOL_REVISION
  ZELMO_PERFORMANCE_SAMPLER_GET_STATISTICS GetStatistics;
  ZELMO_PERFORMANCE_SAMPLER_GET_SAMPLES GetSamples;
  ZELMO_PERFORMANCE_SAMPLER_GET_IMAGES GetImages;
};
UEFI_STATIC_ASSERT(sizeof(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL) == 32, "the revision and three members");

UEFI_C_BEGIN
extern EFI_GUID gZelmoPerformanceSamplerProtocolGuid;
UEFI_C_END

#endif  // ZELMO_PROTOCOL_PERFORMANCE_SAMPLER_H_
