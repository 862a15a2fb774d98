// Every build value of the recorder, with the value it ships with: the platform's and the serial
// path's, from ../Common/PlatformConfiguration.h, and its own below. A board changes values in
// its file under Boards/<board>/ (selected with -DZELMO_BOARD=<board>), and host tests change them
// per test through gPcd.
#ifndef ZELMO_MODULE_CONFIGURATION_H_
#define ZELMO_MODULE_CONFIGURATION_H_

#include "../Common/FirmwareFileConfiguration.h"
#include "../Common/PlatformConfiguration.h"

struct PCD_CONFIG : PLATFORM_PCD_CONFIG {
  UINT32 PcdPerformanceRecorderLogCapacity;  // records the static log holds; more starts are dropped
  // Hand the log to the OS in an FPDT where the firmware publishes none (120 bytes of reserved
  // memory per record of capacity).
  BOOLEAN PcdPerformanceRecorderPublishBootTable;
  // Microseconds of gBS->Stall against which the counter's frequency is measured for the FPDT,
  // only where the firmware's timer gave no span by the time boot services end.
  UINT32 PcdPerformanceRecorderFrequencyStall;
  // Microseconds between the notifications of the periodic timer event that measures the
  // counter's frequency for the FPDT without waiting; ten of them make the span it is taken over.
  UINT32 PcdPerformanceRecorderFrequencyPeriod;
  // TRUE: where the recorder installed the performance protocols itself, it also records every
  // image loaded, every StartImage and every ConnectController made through the boot services
  // (docs/boot-records.md). FALSE leaves the firmware's tables and events untouched.
  BOOLEAN PcdPerformanceRecorderBootRecords;
  // Percent of the log those records may take, 1 to 100; past it they are dropped and counted,
  // and the rest of the log stays the marks' own.
  UINT8 PcdPerformanceRecorderBootRecordShare;
  // Samples a second of the interrupted instruction pointer, from a timer the firmware leaves
  // unused (docs/sampling.md); 0 leaves every timer and vector alone.
  UINT32 PcdPerformanceSamplerRateHz;
  // Samples the buffer holds (16 bytes each, boot-services pages taken when sampling starts);
  // later deliveries are counted as dropped.
  UINT32 PcdPerformanceSamplerCapacity;
  // Images whose ranges are kept for the samples' attribution (72 bytes each, in the image).
  UINT32 PcdPerformanceSamplerImageCapacity;
  // Where the sampler looks for its timers and routes their interrupt: the HPET block, the I/O
  // APIC and the local APIC, at their standard PC addresses.
  UINT64 PcdHpetBaseAddress;
  UINT64 PcdIoApicBaseAddress;
  UINT64 PcdCpuLocalApicBaseAddress;
};

// A boot of Debian's OVMF to its shell, with the recorder dispatched first from the firmware
// volume, made 314 boot records (105 images loaded, 207 connects, 2 starts: bench scenario
// boot-records-firmware, docs/boot-records.md); half of 2048 holds three such boots, and leaves
// the marks 1024, twice what the log held before it recorded the boot.
// The period: 100 ms is a whole number of the firmware's timer ticks on the usual platforms (1 ms,
// 10 ms), few enough notifications to cost the boot nothing that counts, and ten of them (1 s)
// make a span over which a notification late by 100 us moves the figure by 0.01 %.
// The sampler at 1 kHz: under -icount a delivery costs 225 instructions, and QEMU's HPET delivers
// twice a period, so a boot to the boot program pays about 0.01 % (10 kHz: 0.07 %; the boots'
// own spread is 0.04 %: Tests/Bench/REPORT.md); under plain emulation a delivery takes 14 to 28 us
// of the host, which 10 kHz would make a fifth of an emulated boot, and 1 kHz still resolves a
// millisecond. 65536 samples hold a minute of boot at 1 kHz; 1024 images are ten times the images
// of a boot of OVMF to its shell.
inline constexpr PCD_CONFIG kShippedConfiguration = {kShippedPlatformConfiguration,
                                                     2048,
                                                     TRUE,
                                                     10000,
                                                     100000,
                                                     TRUE,
                                                     50,
                                                     1000,  // PcdPerformanceSamplerRateHz
                                                     65536,
                                                     1024,
                                                     0xFED00000,
                                                     0xFEC00000,
                                                     0xFEE00000};

// The file that wraps the image in a firmware volume. The recorder asks for nothing: it goes first among the files, so
// that it is installed before any mark is made.
inline constexpr FIRMWARE_FILE_CONFIG kFirmwareFile = {
    .FileGuid = "3F508355-CB2A-4596-989A-5CD0C7783F5A",
    .UiName = "ZelmoPerformanceRecorderDxe",
    .Version = "1.0",
    .Depex = "TRUE",
};

// The log keeps the built capacity as its size, so a host test may only lower the capacity.
#include "../Common/BuiltConfiguration.h"

#endif  // ZELMO_MODULE_CONFIGURATION_H_
