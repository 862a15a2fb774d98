// The recorder's values that cannot work stop the build, named in the compiler's message. The
// platform's and the serial path's values are the measurement driver's, checked by its rules.
#ifndef ZELMO_RECORDER_CONFIGURATION_RULES_H_
#define ZELMO_RECORDER_CONFIGURATION_RULES_H_

#include <Library/PcdLib.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

// Declared, never defined: calling one in a constant expression is the build error.
void PcdPerformanceRecorderLogCapacity_is_zero();
void PcdPerformanceRecorderLogCapacity_is_above_65536();
void PcdPerformanceRecorderFrequencyStall_is_zero_or_above_1_second();
void PcdPerformanceRecorderFrequencyPeriod_is_not_10_ms_to_1_second();
void PcdPerformanceRecorderBootRecordShare_is_not_1_to_100();
void PcdPerformanceSamplerRateHz_is_not_0_or_10_to_20000();
void PcdPerformanceSamplerCapacity_is_not_1_to_1048576();
void PcdPerformanceSamplerImageCapacity_is_not_1_to_4096();

// The log is a static array of 96-byte records: a log past 65536 of them (6 MiB) is a typing
// mistake, not a choice. The report takes this many, so it reads any log the rule lets through.
inline constexpr UINT32 kRecorderLogCapacityLimit = ZELMO_PERFORMANCE_RECORDER_MAXIMUM_CAPACITY;
static_assert(kRecorderLogCapacityLimit == 65536, "the rule's message names 65536");

consteval bool ConfigurationIsUsable(const PCD_CONFIG &Pcd) {
  if (Pcd.PcdPerformanceRecorderLogCapacity == 0) {
    PcdPerformanceRecorderLogCapacity_is_zero();
  }
  if (Pcd.PcdPerformanceRecorderLogCapacity > kRecorderLogCapacityLimit) {
    PcdPerformanceRecorderLogCapacity_is_above_65536();
  }
  // No stall measures nothing, and a second of it on every boot is a typing mistake.
  if (Pcd.PcdPerformanceRecorderFrequencyStall == 0 || Pcd.PcdPerformanceRecorderFrequencyStall > 1000000) {
    PcdPerformanceRecorderFrequencyStall_is_zero_or_above_1_second();
  }
  // Below 10 ms the notifications fall between the firmware's timer ticks and cost the boot
  // more; above a second the ten periods of the span outlast most boots to the OS.
  if (Pcd.PcdPerformanceRecorderFrequencyPeriod < 10000 || Pcd.PcdPerformanceRecorderFrequencyPeriod > 1000000) {
    PcdPerformanceRecorderFrequencyPeriod_is_not_10_ms_to_1_second();
  }
  if (Pcd.PcdPerformanceRecorderBootRecordShare == 0 || Pcd.PcdPerformanceRecorderBootRecordShare > 100) {
    PcdPerformanceRecorderBootRecordShare_is_not_1_to_100();
  }
  // Below 10 Hz a boot gets too few samples to name a driver; above 20 kHz the deliveries cost
  // the boot more than half a percent (about 250 instructions each, Tests/Bench/REPORT.md).
  if (Pcd.PcdPerformanceSamplerRateHz != 0 &&
      (Pcd.PcdPerformanceSamplerRateHz < 10 || Pcd.PcdPerformanceSamplerRateHz > 20000)) {
    PcdPerformanceSamplerRateHz_is_not_0_or_10_to_20000();
  }
  // 16 MiB of boot-services memory for samples is a typing mistake, not a choice.
  if (Pcd.PcdPerformanceSamplerCapacity == 0 || Pcd.PcdPerformanceSamplerCapacity > 1048576) {
    PcdPerformanceSamplerCapacity_is_not_1_to_1048576();
  }
  if (Pcd.PcdPerformanceSamplerImageCapacity == 0 || Pcd.PcdPerformanceSamplerImageCapacity > 4096) {
    PcdPerformanceSamplerImageCapacity_is_not_1_to_4096();
  }
  return true;
}

#endif  // ZELMO_RECORDER_CONFIGURATION_RULES_H_
