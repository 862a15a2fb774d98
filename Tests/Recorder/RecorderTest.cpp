// The recorder on the simulated firmware: what it installs, how it keeps marks, and how it hands
// them out, all through the protocols it installs.
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceRecorder.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverBoot.h"
#include "FreshRecorder.h"
#include "Feature/ZelmoPerformanceRecorderDxe/BootRecords.h"
#include "Feature/ZelmoPerformanceRecorderDxe/RecorderLog.h"
#include "PcdFixture.h"
#include "RowName.h"
#include "Simulator/LegacyBoards.h"
#include "Simulator/PerformanceRecorder.h"

namespace {

// The firmware model's own copies of the GUIDs, not the module's.
const EFI_GUID kExGuid = PERFORMANCE_EX_PROTOCOL_GUID;
const EFI_GUID kBasicGuid = PERFORMANCE_PROTOCOL_GUID;
const EFI_GUID kRecorderGuid = ZELMO_PERFORMANCE_RECORDER_PROTOCOL_GUID;

// Tests call Load themselves, so a test can first queue a failure, change a setting or put another
// recorder in place. Members are built in the order declared and destroyed in reverse, so the
// board outlives the firmware.
class Recorder : public FreshRecorder<::testing::Test> {
 protected:
  void Load() {
    ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
    Ex = static_cast<PERFORMANCE_EX_PROTOCOL *>(Host.InterfaceOn(Host.HandlesWith(kExGuid).at(0), kExGuid));
    Basic = static_cast<PERFORMANCE_PROTOCOL *>(Host.InterfaceOn(Host.HandlesWith(kBasicGuid).at(0), kBasicGuid));
  }

  // Returns a copy, so a record read before a later mark keeps the values it had. A refused key
  // fails the test and yields a zeroed record instead of dereferencing null.
  GAUGE_DATA_ENTRY_EX Record(UINTN Key) {
    VOID *Entry = nullptr;
    EXPECT_EQ(Ex->GetGaugeEx(Key, &Entry), EFI_SUCCESS) << "key " << Key;
    return Entry != nullptr ? *static_cast<GAUGE_DATA_ENTRY_EX *>(Entry) : GAUGE_DATA_ENTRY_EX{};
  }

  // Asks the protocol anew at each call, so the counters are those of that moment; a test that
  // compares several of them keeps one result.
  ZELMO_PERFORMANCE_RECORDER_STATISTICS Statistics() {
    auto *Protocol = static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(
        Host.InterfaceOn(Host.HandlesWith(kRecorderGuid).at(0), kRecorderGuid));
    ZELMO_PERFORMANCE_RECORDER_STATISTICS Result{};
    EXPECT_EQ(Protocol->GetStatistics(Protocol, &Result), EFI_SUCCESS);
    return Result;
  }

  FreshBoot Boot;
  PcdGuard Values;
  Sim::Q35Board Board;
  Sim::Firmware Host;
  PERFORMANCE_EX_PROTOCOL *Ex = nullptr;
  PERFORMANCE_PROTOCOL *Basic = nullptr;
};

int H;  // any address serves as a caller's handle
const VOID *const kHandle = &H;
// One past H is a valid address to form and differs from kHandle. It is only compared and stored
// as a number, never dereferenced.
const VOID *const kOtherHandle = &H + 1;

TEST_F(Recorder, InstallsBothProtocolsAndItsOwnOnOneHandle) {
  Load();
  ASSERT_EQ(Host.HandlesWith(kExGuid).size(), 1u);
  const EFI_HANDLE Handle = Host.HandlesWith(kExGuid)[0];
  EXPECT_EQ(Host.HandlesWith(kBasicGuid), std::vector<EFI_HANDLE>{Handle});
  EXPECT_EQ(Host.HandlesWith(kRecorderGuid), std::vector<EFI_HANDLE>{Handle});
  EXPECT_EQ(Handle, gImageHandle) << "the image's own handle, not a new one";
  EXPECT_EQ(Statistics().Capacity, 2048u) << "the shipped capacity";
}

TEST_F(Recorder, StepsAsideForAFirmwareRecorderOfEitherKind) {
  for (auto Flavor : {Sim::PerformanceRecorder::Flavor::Extended, Sim::PerformanceRecorder::Flavor::Basic}) {
    // The loop loads the driver twice in one test, so each pass drops what the last one left and
    // starts on a firmware of its own.
    ForgetPreviousBoot();
    Sim::Firmware Firmware;
    // Must exist before the driver loads, since the driver looks for another recorder only then.
    Sim::PerformanceRecorder Existing(Firmware, Flavor);
    EXPECT_EQ(LoadDriver(Firmware), EFI_ALREADY_STARTED);
    EXPECT_EQ(Firmware.HandlesWith(kExGuid).size() + Firmware.HandlesWith(kBasicGuid).size(), 1u)
        << "only the firmware's own";
    EXPECT_TRUE(Firmware.HandlesWith(kRecorderGuid).empty());
  }
}

TEST_F(Recorder, AFailedInstallationLeavesNothingAndIsReported) {
  // Set before the load, and LoadDriver is called directly because Load asserts success and then
  // looks up interfaces that are not there.
  Host.FailNext(Sim::Service::InstallMultipleProtocolInterfaces, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(LoadDriver(Host), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Host.HandlesWith(kExGuid).empty());
}

// The measurement driver owns the board's serial routing: the recorder's load leaves the LPC
// bridge and the super I/O alone. Of the UART it only reads the settings (the latch read sets and
// clears DLAB, the CMOS read writes the index) and finds them already in place.
TEST_F(Recorder, LoadTouchesNoBoardRegisterAndLeavesAProgrammedUartAsItIs) {
  Load();
  for (const Sim::Access &Entry : Board.Trace()) {
    EXPECT_TRUE(Entry.space == Sim::Space::Io && Entry.address != 0xCF8 && Entry.address != 0xCFC &&
                Entry.address != 0x370 && Entry.address != 0x371)
        << Entry;
    // The two writes let through are the line control register, COM1 base + 3, which holds DLAB,
    // and port 0x70, the CMOS index. Any other port may only be read.
    EXPECT_TRUE(Entry.op == Sim::Op::Read || Entry.address == Sim::kCom1Base + 3 || Entry.address == 0x70) << Entry;
  }
  EXPECT_EQ(Board.Com1.Divisor(), 1u);
  // Bit 7 of 0x03 is DLAB and is clear, so the latch read put the register back as it was.
  EXPECT_EQ(Board.Com1.LineControlValue(), 0x03u);
  EXPECT_EQ(Board.Com1.FifoResets(), 0u);
  EXPECT_EQ(Board.Com1.SentText(), "");
}

TEST_F(Recorder, KeepsEachValueOfAStartAndTakesTheCounterForATimeStampOfZero) {
  Load();
  // The first read gives 5000 and each later one 10 more, so the stamps below tell which mark took
  // which read: 5000 for the second start, 5010 for the basic one, 5020 for the first end.
  Board.SetTimeStampCounter(5000, 10);
  // Loading may read the counter too, so only the difference from here counts.
  const std::size_t ReadsAtLoad = Board.TimeStampReads();
  EXPECT_EQ(Ex->StartGaugeEx(kHandle, "Token", "Module", 0x1234, 7), EFI_SUCCESS);
  EXPECT_EQ(Ex->StartGaugeEx(kHandle, "Token", "Module", 0, 8), EFI_SUCCESS);
  EXPECT_EQ(Basic->StartGauge(kOtherHandle, "Basic", "Mod", 0), EFI_SUCCESS);
  EXPECT_EQ(Board.TimeStampReads() - ReadsAtLoad, 2u) << "the counter is read only for a time stamp of 0";

  GAUGE_DATA_ENTRY_EX Given = Record(0);
  EXPECT_EQ(Given.Handle, reinterpret_cast<UINT64>(kHandle));
  EXPECT_STREQ(Given.Token, "Token");
  EXPECT_STREQ(Given.Module, "Module");
  EXPECT_EQ(Given.StartTimeStamp, 0x1234u);
  EXPECT_EQ(Given.EndTimeStamp, 0u) << "not ended";
  EXPECT_EQ(Given.Identifier, 7u);
  EXPECT_EQ(Record(1).StartTimeStamp, 5000u);
  EXPECT_EQ(Record(1).Identifier, 8u);
  EXPECT_EQ(Record(2).StartTimeStamp, 5010u);
  EXPECT_EQ(Record(2).Identifier, 0u) << "the basic protocol has no identifier";

  // The two open records differ only in identifier: 8 picks record 1 and 7 picks record 0,
  // whichever was started last.
  EXPECT_EQ(Ex->EndGaugeEx(kHandle, "Token", "Module", 0, 8), EFI_SUCCESS);
  // 0x1000 is below this record's start of 0x1234, and it is not 0, so it is stored without a
  // counter read.
  EXPECT_EQ(Ex->EndGaugeEx(kHandle, "Token", "Module", 0x1000, 7), EFI_SUCCESS);
  EXPECT_EQ(Record(1).EndTimeStamp, 5020u);
  EXPECT_EQ(Record(0).EndTimeStamp, 0x1000u) << "an end before its start is kept as given, for the report to show";
}

TEST_F(Recorder, StoresTextCutAt31CharactersWithNullAsEmpty) {
  Load();
  // 31 characters and the closing NUL fill the 32-byte field exactly, so this is the longest text
  // kept whole.
  const std::string k31(31, 'a');
  const struct {
    const CHAR8 *Text;
    std::string Stored;
  } kCases[] = {
      {nullptr, ""}, {"", ""}, {k31.c_str(), k31}, {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", std::string(31, 'b')}};
  UINTN Key = 0;
  for (const auto &Case : kCases) {
    ASSERT_EQ(Ex->StartGaugeEx(nullptr, Case.Text, Case.Text, 1, 0), EFI_SUCCESS);
    const GAUGE_DATA_ENTRY_EX Entry = Record(Key++);
    // Building the string with the field's size takes in all 32 bytes, not just those up to the
    // first NUL. Bytes left behind the text would show: for an empty text, 32 NULs are expected.
    EXPECT_EQ(std::string(Entry.Token, sizeof(Entry.Token)), Case.Stored + std::string(32 - Case.Stored.size(), '\0'))
        << "the rest of the field is NUL";
    EXPECT_EQ(std::string(Entry.Module), Case.Stored);
  }
}

// Text without a NUL whose 32nd byte is the last readable one: a read past it stops the test.
TEST_F(Recorder, NeverReadsTheCallersTextPast32Bytes) {
  Load();
  void *Pages = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Pages, MAP_FAILED);
  // The second page becomes unreadable, so touching its first byte faults at once.
  ASSERT_EQ(mprotect(static_cast<char *>(Pages) + 4096, 4096, PROT_NONE), 0);
  // The text starts at offset 4064 and its 32 bytes end at 4095, right against the unreadable
  // page.
  CHAR8 *Text = static_cast<CHAR8 *>(Pages) + 4096 - 32;
  std::memset(Text, 'x', 32);
  EXPECT_EQ(Ex->StartGaugeEx(kHandle, Text, Text, 1, 0), EFI_SUCCESS);
  // An end has to read the text as well to compare it, so it gets the same check. It matches the
  // start above because that one used identifier 0.
  EXPECT_EQ(Basic->EndGauge(kHandle, Text, Text, 2), EFI_SUCCESS);
  EXPECT_EQ(std::string(Record(0).Token), std::string(31, 'x'));
  munmap(Pages, 8192);
}

struct MARK {
  const VOID *Handle;
  const CHAR8 *Token;
  const CHAR8 *Module;
  UINT32 Identifier;
};

// Which open record an end closes. Starts are made in order at time stamps 1, 2, ...; then the
// ends, each at 100 + its index. Closed lists the record each end closed, or -1 for none.
struct MATCH_CASE {
  const char *Name;
  std::vector<MARK> Starts;
  std::vector<MARK> Ends;
  std::vector<int> Closed;
};

const std::string kLong40(40, 'L');
// 31 characters in common and 9 that differ, 40 in all, so the two long texts are equal once cut.
// Both strings must be defined above kMatchCases, whose rows keep pointers into them.
const std::string kLong40OtherTail = std::string(31, 'L') + "different";

// Records are numbered from 0 in start order. In "most recent first" the ends at 100 and 101 close
// records 1 and 0, and the end at 102 finds nothing open. The inner region row ends Outer while
// Inner is still open, so an end is not bound to the newest record.
const MATCH_CASE kMatchCases[] = {
    {"same values", {{kHandle, "T", "M", 0}}, {{kHandle, "T", "M", 0}}, {0}},
    {"other handle", {{kHandle, "T", "M", 0}}, {{kOtherHandle, "T", "M", 0}}, {-1}},
    {"other token", {{kHandle, "T", "M", 0}}, {{kHandle, "U", "M", 0}}, {-1}},
    {"other module", {{kHandle, "T", "M", 0}}, {{kHandle, "T", "N", 0}}, {-1}},
    {"other identifier", {{kHandle, "T", "M", 1}}, {{kHandle, "T", "M", 2}}, {-1}},
    {"NULL and empty text are the same stored value", {{nullptr, nullptr, "", 0}}, {{nullptr, "", nullptr, 0}}, {0}},
    {"most recent first",
     {{kHandle, "T", "M", 0}, {kHandle, "T", "M", 0}},
     {{kHandle, "T", "M", 0}, {kHandle, "T", "M", 0}, {kHandle, "T", "M", 0}},
     {1, 0, -1}},
    {"an inner region of other values is skipped",
     {{kHandle, "Outer", "M", 0}, {kHandle, "Inner", "M", 0}},
     {{kHandle, "Outer", "M", 0}, {kHandle, "Inner", "M", 0}},
     {0, 1}},
    {"compared as stored", {{kHandle, kLong40.c_str(), "M", 0}}, {{kHandle, kLong40OtherTail.c_str(), "M", 0}}, {0}},
    {"an end with no start", {}, {{kHandle, "T", "M", 0}}, {-1}},
};

class RecorderMatching : public Recorder, public ::testing::WithParamInterface<MATCH_CASE> {};

TEST_P(RecorderMatching, AnEndClosesTheMostRecentOpenRecordWithTheSameValues) {
  const MATCH_CASE &Case = GetParam();
  Load();
  // Starts at 1 because a stamp of 0 would be replaced by the counter.
  UINT64 Stamp = 1;
  for (const MARK &Start : Case.Starts) {
    ASSERT_EQ(Ex->StartGaugeEx(Start.Handle, Start.Token, Start.Module, Stamp++, Start.Identifier), EFI_SUCCESS);
  }
  UINT64 Unmatched = 0;
  for (std::size_t Index = 0; Index < Case.Ends.size(); Index++) {
    const MARK &End = Case.Ends[Index];
    const EFI_STATUS Status = Ex->EndGaugeEx(End.Handle, End.Token, End.Module, 100 + Index, End.Identifier);
    EXPECT_EQ(Status, Case.Closed[Index] < 0 ? EFI_NOT_FOUND : EFI_SUCCESS) << "end " << Index;
    Unmatched += Case.Closed[Index] < 0;
    if (Case.Closed[Index] >= 0) {
      EXPECT_EQ(Record(static_cast<UINTN>(Case.Closed[Index])).EndTimeStamp, 100 + Index) << "end " << Index;
    }
  }
  EXPECT_EQ(Statistics().UnmatchedEnds, Unmatched);
  EXPECT_EQ(Statistics().Count, Case.Starts.size()) << "an end never adds a record";
}

INSTANTIATE_TEST_SUITE_P(Rows, RecorderMatching, ::testing::ValuesIn(kMatchCases), RowName());

// Many regions open at once, of names that share buckets and of names opened again inside
// themselves, started and ended in an order that closes the newest, the oldest and those between:
// each end closes what a search of the whole log, newest first, would close.
TEST_F(Recorder, AnEndAmongManyOpenRegionsClosesWhatASearchOfTheWholeLogWould) {
  Load();
  // The test's own model of the log: one entry per start, in log order, so an entry's index is
  // also its key.
  struct OPENED {
    UINTN Key;
    int Name;
    bool Ended;
  };
  constexpr int kNames = 150;  // more than the log has buckets, so that names share them
  // Names 6 and 7 both give Region3 and differ only in their handle, so a match on the token alone
  // would close the wrong record.
  auto TokenOf = [](int Name) { return "Region" + std::to_string(Name / 2); };
  auto HandleOf = [](int Name) { return Name % 2 == 0 ? kHandle : kOtherHandle; };
  std::vector<OPENED> Opened;
  // A fixed seed gives the same sequence on every run, so a failing step can be reproduced.
  UINT64 Random = 12345;
  auto Next = [&Random](UINT64 Range) {
    Random = Random * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so the value is taken from the
    // high ones.
    return (Random >> 33) % Range;
  };
  UINT64 Stamp = 1;
  UINT64 Unmatched = 0;
  for (int Step = 0; Step < 1500; Step++) {
    const int Name = static_cast<int>(Next(kNames));
    const std::string Token = TokenOf(Name);
    // About two steps in three are starts. Even 1500 starts would fit the shipped capacity of
    // 2048, so no start is refused and the model's keys stay in step with the log.
    if (Next(3) != 0) {
      ASSERT_EQ(Ex->StartGaugeEx(HandleOf(Name), Token.c_str(), "M", Stamp++, 0), EFI_SUCCESS);
      Opened.push_back({Opened.size(), Name, false});
      continue;
    }
    int Expected = -1;
    // Index is tested before it is decremented, so the body sees size - 1 down to 0 and an empty
    // list is skipped without wrapping.
    for (std::size_t Index = Opened.size(); Index-- > 0;) {
      if (!Opened[Index].Ended && Opened[Index].Name == Name) {
        Expected = static_cast<int>(Index);
        break;
      }
    }
    // Starts and ends draw on one rising count, so every stamp is unique and an end stamp names
    // the step that made it.
    const UINT64 End = Stamp++;
    ASSERT_EQ(Ex->EndGaugeEx(HandleOf(Name), Token.c_str(), "M", End, 0), Expected < 0 ? EFI_NOT_FOUND : EFI_SUCCESS)
        << "step " << Step;
    if (Expected < 0) {
      Unmatched++;
      continue;
    }
    Opened[Expected].Ended = true;
    ASSERT_EQ(Record(Opened[Expected].Key).EndTimeStamp, End) << "step " << Step;
  }
  // The check in the loop sees only the record that was expected to close; this pass also shows a
  // record closed by mistake.
  for (const OPENED &Mark : Opened) {
    EXPECT_EQ(Record(Mark.Key).EndTimeStamp != 0, Mark.Ended) << "record " << Mark.Key;
  }
  EXPECT_EQ(Statistics().UnmatchedEnds, Unmatched);
}

TEST_F(Recorder, BothProtocolsShareOneLogWithTheBasicMarksUnderIdentifierZero) {
  Load();
  ASSERT_EQ(Ex->StartGaugeEx(kHandle, "T", "M", 1, 5), EFI_SUCCESS);
  ASSERT_EQ(Ex->StartGaugeEx(kHandle, "T", "M", 2, 0), EFI_SUCCESS);
  EXPECT_EQ(Basic->EndGauge(kHandle, "T", "M", 3), EFI_SUCCESS);
  EXPECT_EQ(Record(1).EndTimeStamp, 3u);
  // Record 0 is still open with the same handle and texts, so only its identifier keeps this end
  // from closing it.
  EXPECT_EQ(Basic->EndGauge(kHandle, "T", "M", 4), EFI_NOT_FOUND) << "identifier 5 is not the basic protocol's";

  VOID *Entry = nullptr;
  // Keys count the marks of both protocols: key 1 is the second extended start, though the basic
  // protocol made no start at all.
  ASSERT_EQ(Basic->GetGauge(1, &Entry), EFI_SUCCESS);
  const auto *Gauge = static_cast<const GAUGE_DATA_ENTRY *>(Entry);
  EXPECT_EQ(Gauge->StartTimeStamp, 2u);
  EXPECT_EQ(Gauge->EndTimeStamp, 3u);
  EXPECT_STREQ(Gauge->Token, "T");
}

TEST_F(Recorder, AFullLogDropsTheMarkAndOverwritesNothing) {
  Load();
  const UINTN Capacity = Statistics().Capacity;
  // Two slots stay held for the boot option's load and start, which no mark takes.
  const UINTN Room = Capacity - 2;
  for (UINTN Index = 0; Index < Room; Index++) {
    // Index + 1 keeps the stamp from being 0 and gives the last record a start stamp equal to
    // Room.
    ASSERT_EQ(Ex->StartGaugeEx(kHandle, "Fill", "M", Index + 1, 0), EFI_SUCCESS) << Index;
  }
  EXPECT_EQ(Ex->StartGaugeEx(kHandle, "Late", "M", 9999, 0), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Basic->StartGauge(kHandle, "Late", "M", 9999), EFI_OUT_OF_RESOURCES);
  EXPECT_STREQ(Record(Room - 1).Token, "Fill");
  EXPECT_EQ(Record(Room - 1).StartTimeStamp, Room);
  EXPECT_EQ(Ex->EndGaugeEx(kHandle, "Late", "M", 10000, 0), EFI_NOT_FOUND) << "its start was dropped";
  // Every Fill record is open with the same values, so the most recent, Room - 1, is the one
  // closed.
  EXPECT_EQ(Ex->EndGaugeEx(kHandle, "Fill", "M", 10001, 0), EFI_SUCCESS) << "a full log still closes regions";
  EXPECT_EQ(Record(Room - 1).EndTimeStamp, 10001u);

  const ZELMO_PERFORMANCE_RECORDER_STATISTICS Counts = Statistics();
  EXPECT_EQ(Counts.Count, Room);
  EXPECT_EQ(Counts.DroppedMarks, 2u);
  EXPECT_EQ(Counts.UnmatchedEnds, 1u);
}

TEST_F(Recorder, AnswersKeysPastTheEndAndANullEntry) {
  Load();
  // A known address, so that a refused call that wrote to the pointer would show.
  VOID *Entry = &H;
  EXPECT_EQ(Ex->GetGaugeEx(0, &Entry), EFI_NOT_FOUND) << "empty log";
  EXPECT_EQ(Entry, &H) << "untouched";
  ASSERT_EQ(Ex->StartGaugeEx(kHandle, "T", "M", 1, 0), EFI_SUCCESS);
  // With one record, key 1 is the first past the end. The largest key would wrap to 0 if a bounds
  // check added 1 to it.
  for (UINTN Key : {UINTN{1}, UINTN{2}, UINTN{512}, ~UINTN{0}}) {
    EXPECT_EQ(Ex->GetGaugeEx(Key, &Entry), EFI_NOT_FOUND) << Key;
    EXPECT_EQ(Basic->GetGauge(Key, &Entry), EFI_NOT_FOUND) << Key;
  }
  // Key 0 holds a record by now, so the refusal is due to the null pointer and not to the key.
  EXPECT_EQ(Ex->GetGaugeEx(0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Basic->GetGauge(0, nullptr), EFI_INVALID_PARAMETER);
  auto *Protocol = static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(
      Host.InterfaceOn(Host.HandlesWith(kRecorderGuid).at(0), kRecorderGuid));
  EXPECT_EQ(Protocol->GetStatistics(Protocol, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
