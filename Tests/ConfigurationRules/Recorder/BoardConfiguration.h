// Recorder configurations that the firmware build must refuse, one per rule, chosen with
// -DZELMO_PATH_CASE=<name>; "Usable" is the control that must build, with the widest values the
// rules let through. The platform's values stay the shipped board's, and a case changes only the
// value its rule is about.
#ifndef ZELMO_BOARD_CONFIGURATION_H_
#define ZELMO_BOARD_CONFIGURATION_H_

// The build's case name becomes a string that constexpr code compares with each known name, so one
// function serves every case without a numbered macro for each. The values are settled while
// compiling: the usable set is written first, then each field is either replaced by its case's
// value or written back unchanged. A name that matches nothing leaves the caller's values as they
// were.
#define ZELMO_CASE_TEXT_SELECT(Name) #Name
// The extra step lets ZELMO_PATH_CASE expand before # quotes it; quoting directly would give the
// text "ZELMO_PATH_CASE".
#define ZELMO_CASE_TEXT(Name) ZELMO_CASE_TEXT_SELECT(Name)

constexpr bool IsCase(const char *Name) {
  const char *Case = ZELMO_CASE_TEXT(ZELMO_PATH_CASE);
  // Stops at the first difference or at the end of Name, so neither string is read past its
  // terminator.
  for (; *Name != '\0' && *Name == *Case; Name++, Case++) {
  }
  // Equal only if both strings ended together: a name that is merely the beginning of the other
  // compares '\0' with a letter and fails.
  return *Name == *Case;
}

constexpr void ApplyBoardConfiguration(PCD_CONFIG &Pcd) {
  if (IsCase("Usable")) {
    Pcd.PcdPerformanceRecorderLogCapacity = 65536;
    Pcd.PcdPerformanceRecorderFrequencyStall = 1000000;
    Pcd.PcdPerformanceRecorderFrequencyPeriod = 10000;  // the smallest period the rule lets through
    Pcd.PcdPerformanceRecorderBootRecordShare = 100;
    Pcd.PcdPerformanceSamplerRateHz = 20000;
    Pcd.PcdPerformanceSamplerCapacity = 1048576;
    Pcd.PcdPerformanceSamplerImageCapacity = 4096;
  }
  // Falling back to the field itself keeps what the usable block wrote. 65537 is one past the
  // 65536 set there.
  Pcd.PcdPerformanceRecorderLogCapacity = IsCase("CapacityZero")         ? 0
                                          : IsCase("CapacityAbove65536") ? 65537
                                                                         : Pcd.PcdPerformanceRecorderLogCapacity;
  Pcd.PcdPerformanceRecorderFrequencyStall = IsCase("StallZero")             ? 0
                                             : IsCase("StallAboveOneSecond") ? 1000001
                                                                             : Pcd.PcdPerformanceRecorderFrequencyStall;
  // Counted in microseconds: 9999 is just under 10 ms, 1000001 just over one second.
  Pcd.PcdPerformanceRecorderFrequencyPeriod = IsCase("PeriodBelow10ms") ? 9999
                                              : IsCase("PeriodAboveOneSecond")
                                                  ? 1000001
                                                  : Pcd.PcdPerformanceRecorderFrequencyPeriod;
  Pcd.PcdPerformanceRecorderBootRecordShare = IsCase("ShareZero")       ? 0
                                              : IsCase("ShareAbove100") ? 101
                                                                        : Pcd.PcdPerformanceRecorderBootRecordShare;
  // Off is a case apart from 9, though both lie below 10 Hz.
  Pcd.PcdPerformanceSamplerRateHz = IsCase("SamplerRateBelow10Hz")    ? 9
                                    : IsCase("SamplerRateAbove20kHz") ? 20001
                                    : IsCase("SamplerRateOff")        ? 0
                                                                      : Pcd.PcdPerformanceSamplerRateHz;
  Pcd.PcdPerformanceSamplerCapacity = IsCase("SamplerCapacityZero")       ? 0
                                      : IsCase("SamplerCapacityAbove1Mi") ? 1048577
                                                                          : Pcd.PcdPerformanceSamplerCapacity;
  // As above, 4097 is one more than the usable 4096.
  Pcd.PcdPerformanceSamplerImageCapacity = IsCase("SamplerImagesZero")        ? 0
                                           : IsCase("SamplerImagesAbove4096") ? 4097
                                                                              : Pcd.PcdPerformanceSamplerImageCapacity;
}

#endif  // ZELMO_BOARD_CONFIGURATION_H_
