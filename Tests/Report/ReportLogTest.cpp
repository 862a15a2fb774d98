// The report reading recorders of every size through either performance protocol: every record
// up to what it takes, and a log past that reported as cut.
#include "Application/ZelmoPerformanceReport/ReportLog.h"
#include "RowName.h"

#include <Protocol/ZelmoPerformanceRecorder.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

namespace {

// The protocols' members take no This, so the recorder they read is this one.
std::vector<GAUGE_DATA_ENTRY_EX> gLog;

EFI_STATUS EFIAPI GetGaugeEx(UINTN Key, VOID **Entry) {
  if (Key >= gLog.size()) {
    return EFI_NOT_FOUND;
  }
  *Entry = &gLog[Key];
  return EFI_SUCCESS;
}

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
    gLog[Key].StartTimeStamp = 1000 + Key;
  }
  PERFORMANCE_EX_PROTOCOL Extended{};
  Extended.GetGaugeEx = GetGaugeEx;
  PERFORMANCE_PROTOCOL Basic{};
  Basic.GetGauge = GetGauge;
  std::vector<GAUGE_DATA_ENTRY> Records(Case.Capacity);
  BOOLEAN Cut = TRUE;
  const UINTN Count = ReportReadLog(Case.Extended ? &Extended : nullptr, Case.Extended ? nullptr : &Basic,
                                    Records.data(), nullptr, Case.Capacity, &Cut);
  EXPECT_EQ(Count, Case.Expected);
  EXPECT_EQ(Cut != FALSE, Case.Cut);
  for (UINTN Key = 0; Key < Count; Key++) {
    ASSERT_EQ(Records[Key].StartTimeStamp, 1000 + Key) << Key;
  }
  gLog.clear();
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportLog, ::testing::ValuesIn(kLogCases), RowName());

// Each record's kind from its identifier, through the extended protocol only: the basic one has
// none, and a token alone does not tell the recorder's records from a caller's.
TEST(ReportLog, TakesEachKindFromTheIdentifier) {
  const struct {
    UINT32 Identifier;
    const char *Token;
    REPORT_KIND Extended;
  } kRecords[] = {
      {0, "Work", REPORT_KIND::Mark},
      {ZELMO_RECORD_IDENTIFIER(ZelmoRecordImageLoaded), ZELMO_RECORD_TOKEN_IMAGE_LOADED, REPORT_KIND::ImageLoaded},
      {ZELMO_RECORD_IDENTIFIER(ZelmoRecordImageStarted), ZELMO_RECORD_TOKEN_IMAGE_STARTED, REPORT_KIND::ImageStarted},
      {ZELMO_RECORD_IDENTIFIER(ZelmoRecordControllerConnected), ZELMO_RECORD_TOKEN_CONTROLLER_CONNECTED,
       REPORT_KIND::ControllerConnected},
      {ZELMO_RECORD_IDENTIFIER(99), "Unknown", REPORT_KIND::Mark},
      {7, ZELMO_RECORD_TOKEN_IMAGE_LOADED, REPORT_KIND::Mark},  // a caller's mark of the same name
  };
  gLog.assign(std::size(kRecords), GAUGE_DATA_ENTRY_EX{});
  for (std::size_t Key = 0; Key < std::size(kRecords); Key++) {
    gLog[Key].Identifier = kRecords[Key].Identifier;
    std::strncpy(gLog[Key].Token, kRecords[Key].Token, sizeof(gLog[Key].Token) - 1);
  }
  PERFORMANCE_EX_PROTOCOL Extended{};
  Extended.GetGaugeEx = GetGaugeEx;
  PERFORMANCE_PROTOCOL Basic{};
  Basic.GetGauge = GetGauge;
  for (const bool ThroughExtended : {true, false}) {
    std::vector<GAUGE_DATA_ENTRY> Records(8);
    std::vector<REPORT_KIND> Kinds(8, REPORT_KIND::ControllerConnected);
    BOOLEAN Cut = TRUE;
    ASSERT_EQ(ReportReadLog(ThroughExtended ? &Extended : nullptr, ThroughExtended ? nullptr : &Basic, Records.data(),
                            Kinds.data(), Records.size(), &Cut),
              std::size(kRecords));
    for (std::size_t Key = 0; Key < std::size(kRecords); Key++) {
      EXPECT_EQ(Kinds[Key], ThroughExtended ? kRecords[Key].Extended : REPORT_KIND::Mark)
          << kRecords[Key].Token << (ThroughExtended ? " through GetGaugeEx" : " through GetGauge");
    }
  }
  gLog.clear();
}

}  // namespace
