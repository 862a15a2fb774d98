// Recorder configurations that the firmware build must refuse, one per rule, chosen with
// -DZELMO_PATH_CASE=<name>; "Usable" is the control that must build. The platform's values stay
// the shipped board's.
#ifndef ZELMO_BOARD_CONFIGURATION_H_
#define ZELMO_BOARD_CONFIGURATION_H_

// Chooses one recorder configuration at compile time: the case name is pasted onto four prefixes,
// and the constants found that way go into four PCD fields. Each refused case puts one value out
// of range and keeps the other three acceptable, so that a failed build points to a single rule. A
// new case needs an entry in all four tables, because a missing one leaves an undeclared name and
// the build then fails for the wrong reason.
#define ZELMO_CAPACITY_Usable 65536
#define ZELMO_CAPACITY_CapacityZero 0
#define ZELMO_CAPACITY_CapacityAbove65536 65537
#define ZELMO_CAPACITY_StallZero 512
#define ZELMO_CAPACITY_StallAboveOneSecond 512
#define ZELMO_CAPACITY_ShareZero 512
#define ZELMO_CAPACITY_ShareAbove100 512
#define ZELMO_CAPACITY_PeriodBelow10ms 512
#define ZELMO_CAPACITY_PeriodAboveOneSecond 512
#define ZELMO_SHARE_Usable 100
#define ZELMO_SHARE_CapacityZero 50
#define ZELMO_SHARE_CapacityAbove65536 50
#define ZELMO_SHARE_ShareZero 0
#define ZELMO_SHARE_ShareAbove100 101
#define ZELMO_SHARE_StallZero 50
#define ZELMO_SHARE_StallAboveOneSecond 50
#define ZELMO_SHARE_PeriodBelow10ms 50
#define ZELMO_SHARE_PeriodAboveOneSecond 50
// The extra step lets ZELMO_PATH_CASE expand before ## pastes it: with StallZero it yields
// ZELMO_SHARE_StallZero, thus 50. Pasting directly would yield ZELMO_SHARE_ZELMO_PATH_CASE.
#define ZELMO_SHARE_SELECT(Name) ZELMO_SHARE_##Name
#define ZELMO_SHARE(Name) ZELMO_SHARE_SELECT(Name)
#define ZELMO_CAPACITY_SELECT(Name) ZELMO_CAPACITY_##Name
#define ZELMO_CAPACITY(Name) ZELMO_CAPACITY_SELECT(Name)

// The control sits on the upper limit and StallAboveOneSecond one past it, so the pair pins the
// exact boundary.
#define ZELMO_STALL_Usable 1000000
#define ZELMO_STALL_CapacityZero 10000
#define ZELMO_STALL_CapacityAbove65536 10000
#define ZELMO_STALL_StallZero 0
#define ZELMO_STALL_StallAboveOneSecond 1000001
#define ZELMO_STALL_ShareZero 10000
#define ZELMO_STALL_ShareAbove100 10000
#define ZELMO_STALL_PeriodBelow10ms 10000
#define ZELMO_STALL_PeriodAboveOneSecond 10000
#define ZELMO_STALL_SELECT(Name) ZELMO_STALL_##Name
#define ZELMO_STALL(Name) ZELMO_STALL_SELECT(Name)

// The control takes the smallest period the rule lets through.
#define ZELMO_PERIOD_Usable 10000
#define ZELMO_PERIOD_CapacityZero 100000
#define ZELMO_PERIOD_CapacityAbove65536 100000
#define ZELMO_PERIOD_StallZero 100000
#define ZELMO_PERIOD_StallAboveOneSecond 100000
#define ZELMO_PERIOD_ShareZero 100000
#define ZELMO_PERIOD_ShareAbove100 100000
#define ZELMO_PERIOD_PeriodBelow10ms 9999
#define ZELMO_PERIOD_PeriodAboveOneSecond 1000001
#define ZELMO_PERIOD_SELECT(Name) ZELMO_PERIOD_##Name
#define ZELMO_PERIOD(Name) ZELMO_PERIOD_SELECT(Name)

// Overwrites these four fields and leaves the others as they came in. StallZero, for example,
// stores capacity 512, stall 0, period 100000 and share 50.
constexpr void ApplyBoardConfiguration(PCD_CONFIG &Pcd) {
  Pcd.PcdPerformanceRecorderLogCapacity = ZELMO_CAPACITY(ZELMO_PATH_CASE);
  Pcd.PcdPerformanceRecorderFrequencyStall = ZELMO_STALL(ZELMO_PATH_CASE);
  Pcd.PcdPerformanceRecorderFrequencyPeriod = ZELMO_PERIOD(ZELMO_PATH_CASE);
  Pcd.PcdPerformanceRecorderBootRecordShare = ZELMO_SHARE(ZELMO_PATH_CASE);
}

#endif  // ZELMO_BOARD_CONFIGURATION_H_
