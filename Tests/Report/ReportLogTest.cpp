// The report reading recorders of every size through either performance protocol: every record
// up to what it takes, and a log past that reported as cut.
#include "Application/ZelmoPerformanceReport/ReportLog.h"
#include "RowName.h"

#include <Protocol/ZelmoPerformanceRecorder.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The protocols' members take no This, so the recorder they read is this one.
std::vector<GAUGE_DATA_ENTRY_EX> gLog;

// EFI_NOT_FOUND at the first key past the end is how a reader learns where the log stops. The
// entry points into gLog itself, so it is valid only until gLog is next assigned or cleared.
EFI_STATUS EFIAPI GetGaugeEx(UINTN Key, VOID **Entry) {
  if (Key >= gLog.size()) {
    return EFI_NOT_FOUND;
  }
  *Entry = &gLog[Key];
  return EFI_SUCCESS;
}

// The extended entry begins with the same fields as the basic one, so one log can serve both
// protocols.
EFI_STATUS EFIAPI GetGauge(UINTN Key, VOID **Entry) { return GetGaugeEx(Key, Entry); }

struct LOG_CASE {
  const char *Name;
  bool Extended;
  UINTN Records;
  UINTN Capacity;
  UINTN Expected;
  bool Cut;
};

constexpr UINTN kMaximum = ZELMO_PERFORMANCE_RECORDER_MAXIMUM_CAPACITY;

// A full buffer alone does not mean a cut: 8 records into room for 8 are complete, while 9 give
// the same count of 8 with the flag set.
const LOG_CASE kLogCases[] = {
    {"an empty log", true, 0, 8, 0, false},
    {"fewer than it takes", true, 3, 8, 3, false},
    {"as many as it takes", true, 8, 8, 8, false},
    {"one more than it takes", true, 9, 8, 8, true},
    {"one more through the basic protocol", false, 9, 8, 8, true},
    {"the largest log the recorder may hold", true, kMaximum, kMaximum, kMaximum, false},
    {"a foreign recorder past that", false, kMaximum + 1, kMaximum, kMaximum, true},
};

class ReportLog : public ::testing::TestWithParam<LOG_CASE> {};

TEST_P(ReportLog, TakesEveryRecordUpToItsRoomAndSaysWhenCut) {
  const LOG_CASE &Case = GetParam();
  gLog.assign(Case.Records, GAUGE_DATA_ENTRY_EX{});
  for (UINTN Key = 0; Key < Case.Records; Key++) {
    // Distinct stamps, 1000 for key 0 and 1008 for key 8, expose a record that is skipped,
    // repeated or out of order.
    gLog[Key].StartTimeStamp = 1000 + Key;
  }
  PERFORMANCE_EX_PROTOCOL Extended{};
  Extended.GetGaugeEx = GetGaugeEx;
  PERFORMANCE_PROTOCOL Basic{};
  Basic.GetGauge = GetGauge;
  std::vector<GAUGE_DATA_ENTRY> Records(Case.Capacity);
  // Starts TRUE, so the rows that are not cut pass only if ReportReadLog writes FALSE.
  BOOLEAN Cut = TRUE;
  // Exactly one protocol is given and the other is null, so each row shows which one was read.
  const UINTN Count = ReportReadLog(Case.Extended ? &Extended : nullptr, Case.Extended ? nullptr : &Basic,
                                    Records.data(), Case.Capacity, &Cut);
  EXPECT_EQ(Count, Case.Expected);
  EXPECT_EQ(Cut != FALSE, Case.Cut);
  for (UINTN Key = 0; Key < Count; Key++) {
    ASSERT_EQ(Records[Key].StartTimeStamp, 1000 + Key) << Key;
  }
  gLog.clear();
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportLog, ::testing::ValuesIn(kLogCases), RowName());

}  // namespace
