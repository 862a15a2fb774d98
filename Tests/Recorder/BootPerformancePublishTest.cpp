// The recorder hands its log to the OS: the FPDT it installs where the firmware has none, the
// FBPT behind it, and the wrapped services that fill it when boot services end. Tables are read
// back at the ACPI specification's offsets, from the simulated firmware's copies.
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceRecorder.h>
#include <Protocol/ZelmoPerformanceSampler.h>
#include <ZelmoBootPerformanceRecords.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "DriverBoot.h"
#include "FreshRecorder.h"
#include "Feature/ZelmoPerformanceRecorderDxe/BootPerformancePublish.h"
#include "Feature/ZelmoPerformanceRecorderDxe/RecorderLog.h"
#include "PcdFixture.h"
#include "RowName.h"
#include "Simulator/AcpiTables.h"
#include "Simulator/LegacyBoards.h"
#include "Simulator/PerformanceRecorder.h"

namespace {

const EFI_GUID kExGuid = PERFORMANCE_EX_PROTOCOL_GUID;
const EFI_GUID kRecorderGuid = ZELMO_PERFORMANCE_RECORDER_PROTOCOL_GUID;

// Copies the field out with memcpy because a table field need not be aligned for its type: the
// 64-bit address at offset 44 of the FPDT is not on an 8-byte boundary. No length is checked here,
// so the caller must know that Offset plus sizeof(T) lies within the table.
template <typename T>
T At(const UINT8 *Bytes, std::size_t Offset) {
  T Value{};
  std::memcpy(&Value, Bytes + Offset, sizeof(T));
  return Value;
}

// The CRC32 is made with its own field read as zero, so the sum runs over a copy with that field
// cleared and the live table is left alone. Hdr.HeaderSize must not exceed
// sizeof(EFI_BOOT_SERVICES), or the sum would read past the copy.
bool TableCrcValid(EFI_BOOT_SERVICES *Services) {
  EFI_BOOT_SERVICES Copy = *Services;
  Copy.Hdr.CRC32 = 0;
  return Sim::Crc32(&Copy, Services->Hdr.HeaderSize) == Services->Hdr.CRC32;
}

// The five times of the basic boot record, in nanoseconds. Basic() fills them by position, so
// their order here must stay the order in the table.
struct BASIC {
  UINT64 ResetEnd, LoadImageStart, StartImageStart, ExitBootServicesEntry, ExitBootServicesExit;
};

class Publish : public FreshRecorder<::testing::Test> {
 protected:
  // The stall's rate and hook are in place before a test loads the driver, so a stall made during
  // the load is seen too. That is what lets a test claim that nothing waited.
  void SetUp() override {
    FreshRecorder::SetUp();
    SetUpTicks();
  }

  // Reads the counts through the installed protocol, as a client would. A missing protocol makes
  // at(0) throw, which fails the test before anything is read through a null pointer.
  ZELMO_PERFORMANCE_RECORDER_STATISTICS Statistics() {
    auto *Protocol = static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(
        Host.InterfaceOn(Host.HandlesWith(kRecorderGuid).at(0), kRecorderGuid));
    ZELMO_PERFORMANCE_RECORDER_STATISTICS Result{};
    EXPECT_EQ(Protocol->Revision, 2u);
    EXPECT_EQ(Protocol->GetBootRecordStatistics != nullptr, true) << "revision 2's members in their places";
    EXPECT_EQ(Protocol->GetStatistics(Protocol, &Result), EFI_SUCCESS);
    return Result;
  }

  PERFORMANCE_EX_PROTOCOL *Ex() {
    return static_cast<PERFORMANCE_EX_PROTOCOL *>(Host.InterfaceOn(Host.HandlesWith(kExGuid).at(0), kExGuid));
  }

  // The FBPT that the one installed FPDT points to.
  const UINT8 *Fbpt() {
    // A count other than one fails the expectation and returns nullptr, which is why callers
    // assert on the pointer before they read through it.
    auto Installed = Acpi.WithSignature("FPDT");
    EXPECT_EQ(Installed.size(), 1u);
    if (Installed.size() != 1) {
      return nullptr;
    }
    // The address lies 44 bytes in: the 36-byte ACPI header, then 8 bytes of the pointer record
    // before its 64-bit field. The simulated firmware's addresses are pointers of this process, so
    // the value can be cast and read directly.
    return reinterpret_cast<const UINT8 *>(At<UINT64>(Installed[0]->Bytes.data(), 44));
  }

  // The table's 8-byte header and 8 more bytes at the head of the record come first, so the times
  // run from offset 16 up to 56, where the summary record begins.
  BASIC Basic(const UINT8 *Table) {
    return {At<UINT64>(Table, 16), At<UINT64>(Table, 24), At<UINT64>(Table, 32), At<UINT64>(Table, 40),
            At<UINT64>(Table, 48)};
  }

  void SetUpTicks() {
    Host.SetTicksPerMicrosecond(2000);
    // The hook runs inside the recorder's own measurement, so the counter read it makes counts:
    // where a read advances the counter by 20 ticks, the measured span grows by 20.
    Host.OnStall([this](UINTN Microseconds) {
      Stalls.push_back(Microseconds);
      StallStarts.push_back(Board.ReadTimeStampCounter());
    });
  }

  // The recorder's frequency timer: the one timer event armed.
  EFI_EVENT Timer() {
    // Two armed timers give nullptr just as none does, so a test that must tell these apart looks
    // at ArmedTimers itself.
    const auto Armed = Host.ArmedTimers();
    return Armed.size() == 1 ? Armed[0].Event : nullptr;
  }

  // The summary record starts at 56, after the 8-byte table header and the 48-byte basic record.
  UINT32 SummarySource(const UINT8 *Table) { return At<UINT32>(Table, 56 + 4); }
  UINT64 SummaryFrequency(const UINT8 *Table) { return At<UINT64>(Table, 56 + 24); }

  std::vector<UINTN> Stalls;
  std::vector<UINT64> StallStarts;  // the counter as each stall began

  // Acpi takes Host in its initializer, so it has to be declared after it; destruction then runs
  // the other way round.
  FreshBoot Boot;
  PcdGuard Values;
  Sim::Q35Board Board;
  Sim::Firmware Host;
  Sim::AcpiTables Acpi{Host};
};

// 2000 ticks per microsecond of the simulated Stall: 2 GHz, two ticks a nanosecond.
constexpr UINT64 kFrequency = 2000000000ULL;
// The counter the timer's tests run, at another rate than the stall's, so that the figure shows
// which of the two gave it.
constexpr UINT64 kTimerTicksPerMicrosecond = 2500;
constexpr UINT64 kTimerFrequency = kTimerTicksPerMicrosecond * 1000000;
constexpr UINT64 kPeriodUs = 100000;  // the shipped period
// Where the counter is at the timer's first notification: seconds after the recorder's start,
// as for a recorder dispatched before the firmware's timer ran.
constexpr UINT64 kFirstTick = 3000000000ULL;

// A notification of Event at AtUs microseconds of the timer's counter; HeldUs > 0 is code at
// TPL_HIGH_LEVEL that holds it back that long.
void Tick(Sim::Firmware &Host, Sim::Board &Board, EFI_EVENT Event, UINT64 AtUs, UINT64 HeldUs = 0) {
  // The second argument, the ticks a read adds, is 0, so the notification sees one exact value
  // however often the recorder reads. AtUs = 100000 gives 3000000000 + 250000000 = 3250000000.
  Board.SetTimeStampCounter(kFirstTick + AtUs * kTimerTicksPerMicrosecond, 0);
  if (HeldUs == 0) {
    Host.Interrupt(Event);
    return;
  }
  // At TPL_HIGH_LEVEL the signalled notification stays pending. The counter moves on by HeldUs
  // before RestoreTPL lets it run, so the recorder reads the later value: 5000 us held back is
  // 12500000 ticks more.
  const EFI_TPL Old = Host.BootServices()->RaiseTPL(TPL_HIGH_LEVEL);
  Host.Interrupt(Event);
  Board.SetTimeStampCounter(kFirstTick + (AtUs + HeldUs) * kTimerTicksPerMicrosecond, 0);
  Host.BootServices()->RestoreTPL(Old);
}

TEST_F(Publish, InstallsAnFpdtPointingToReservedPagesForTheWholeLog) {
  Board.SetTimeStampCounter(1000000, 0);
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  const auto Installed = Acpi.WithSignature("FPDT");
  ASSERT_EQ(Installed.size(), 1u);
  const std::vector<UINT8> &Fpdt = Installed[0]->Bytes;
  ASSERT_EQ(Fpdt.size(), 52u);
  EXPECT_TRUE(Sim::AcpiChecksumValid(Fpdt.data(), Fpdt.size()));
  EXPECT_EQ(At<UINT16>(Fpdt.data(), 36), 0u);
  EXPECT_EQ(At<UINT8>(Fpdt.data(), 38), 16u);

  ASSERT_EQ(Host.PageAllocations().size(), 1u);
  const Sim::Firmware::PAGES &Pages = Host.PageAllocations()[0];
  EXPECT_EQ(Pages.MemoryType, 0u) << "EfiReservedMemoryType";
  const UINT64 Capacity = Statistics().Capacity;
  // The sampler's record and 256 images' after the log.
  EXPECT_EQ(Pages.Pages, (128u + Capacity * 120u + 96u + 256u * 64u + 4095u) / 4096u)
      << "the shipped capacity's 120 bytes a record, and the sampled images' room";
  EXPECT_FALSE(Pages.Freed);
  EXPECT_EQ(At<UINT64>(Fpdt.data(), 44), Pages.Address);

  // Valid before the hand-over too: the basic record and the summary of an empty log.
  const UINT8 *Table = Fbpt();
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(std::memcmp(Table, "FBPT", 4), 0);
  EXPECT_EQ(At<UINT32>(Table, 4), 128u);
  // No frequency is known at the start, and nothing waits for one: every time reads 0, "not known".
  EXPECT_EQ(SummaryFrequency(Table), 0u);
  EXPECT_EQ(Basic(Table).ResetEnd, 0u);
  EXPECT_TRUE(Stalls.empty());
  const auto Armed = Host.ArmedTimers();
  ASSERT_EQ(Armed.size(), 1u) << "the frequency's timer";
  EXPECT_EQ(Armed[0].Type, TimerPeriodic);
  EXPECT_EQ(Armed[0].TriggerTime, kPeriodUs * 10) << "100 ms in SetTimer's 100 ns";

  const ZELMO_PERFORMANCE_RECORDER_STATISTICS Counts = Statistics();
  EXPECT_EQ(Counts.BootPerformanceTable, UINT64{ZELMO_RECORDER_BOOT_TABLE_PUBLISHED});
  EXPECT_EQ(Counts.CounterFrequency, 0u);
  EXPECT_TRUE(TableCrcValid(Host.BootServices())) << "the wrapped table's CRC32 was made again";
  EXPECT_EQ(Host.CurrentTpl(), UINTN{TPL_APPLICATION});
}

TEST_F(Publish, TheHandOverFillsTheTableWithEveryMarkAndTheLoadersTimes) {
  Board.SetTimeStampCounter(1000000, 0);
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  Board.SetTimeStampCounter(2000000, 20);  // 10 ns a read from here on
  const VOID *Bds = &Host;
  EFI_BOOT_SERVICES *Services = Host.BootServices();
  Host.QueueImage([](EFI_HANDLE) -> EFI_STATUS { return EFI_LOAD_ERROR; });
  Host.QueueImage([&](EFI_HANDLE Self) -> EFI_STATUS {
    EXPECT_EQ(Ex()->StartGaugeEx(Self, "Kernel", "Loader", 0, 0), EFI_SUCCESS);
    EXPECT_EQ(Services->ExitBootServices(Self, Host.MapKey() + 1), EFI_INVALID_PARAMETER) << "a stale map key";
    EXPECT_EQ(Ex()->StartGaugeEx(Self, "Retry", "Loader", 0, 0), EFI_SUCCESS);
    EXPECT_EQ(Services->ExitBootServices(Self, Host.MapKey()), EFI_SUCCESS);
    return EFI_SUCCESS;
  });
  ASSERT_EQ(Ex()->StartGaugeEx(Bds, "Connect", "Bds", 0, 0), EFI_SUCCESS);
  ASSERT_EQ(Ex()->EndGaugeEx(Bds, "Connect", "Bds", 0, 0), EFI_SUCCESS);
  EFI_HANDLE Refused = nullptr;
  ASSERT_EQ(Services->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &Refused), EFI_SUCCESS);
  EXPECT_EQ(Services->StartImage(Refused, nullptr, nullptr), EFI_LOAD_ERROR) << "the image's status, passed through";
  ASSERT_EQ(Ex()->StartGaugeEx(Bds, "Between", "Bds", 0, 0), EFI_SUCCESS);
  Host.FailNext(Sim::Service::LoadImage, EFI_NOT_FOUND);
  EFI_HANDLE Missing = nullptr;
  EXPECT_EQ(Services->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &Missing), EFI_NOT_FOUND);
  EFI_HANDLE Loader = nullptr;
  ASSERT_EQ(Services->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &Loader), EFI_SUCCESS);
  EXPECT_EQ(Services->StartImage(Loader, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_TRUE(Host.BootServicesEnded());
  EXPECT_EQ(Host.CallCount(Sim::Service::ExitBootServices), 2u) << "both calls reached the firmware";

  const UINT8 *Table = Fbpt();
  ASSERT_NE(Table, nullptr);
  const UINTN Records = RecorderLogCount();
  // The recorder's sampler's record and its images' after the log.
  const UINTN Sampled = 128 + Records * 120;
  EXPECT_EQ(At<UINT16>(Table, Sampled), UINT16{ZELMO_FPDT_RECORD_TYPE_SAMPLER});
  EXPECT_EQ(At<UINT32>(Table, 4), Sampled + 96 + At<UINT64>(Table, Sampled + 64) * 64)
      << "the length ends at the last record";
  EXPECT_EQ(At<UINT64>(Table, 104), Records) << "records in the table";
  // The marks (kind 0) among the boot records of the loads and starts (kinds 1 and 2).
  std::vector<std::string> Tokens;
  std::vector<UINT64> Starts;
  std::vector<UINT16> Ended;
  std::size_t OpenStarts = 0;
  for (UINTN Index = 0; Index < Records; Index++) {
    const UINT8 *Record = Table + 128 + Index * 120;
    EXPECT_EQ(At<UINT16>(Record, 0), 0x3A01u);
    const UINT16 Kind = At<UINT16>(Record, 4);
    OpenStarts += Kind == ZelmoRecordImageStarted && At<UINT16>(Record, 6) == 0;
    if (Kind == ZelmoRecordMark) {
      Tokens.emplace_back(reinterpret_cast<const char *>(Record + 40));
      Starts.push_back(At<UINT64>(Record, 16));
      Ended.push_back(At<UINT16>(Record, 6));
    }
  }
  ASSERT_EQ(Tokens, (std::vector<std::string>{"Connect", "Between", "Kernel", "Retry"}));
  EXPECT_EQ(Ended, (std::vector<UINT16>{1, 0, 0, 0})) << "Connect alone was ended";
  EXPECT_EQ(OpenStarts, 1u) << "the loader's start, open at the hand-over";

  // No timer notification came: the stall at the hand-over measured its 20 million ticks and two
  // reads' 20 each (the recorder's first and this test's in the stall).
  EXPECT_EQ(Stalls, std::vector<UINTN>{10000}) << "once, not again on the retry";
  EXPECT_EQ(SummaryFrequency(Table), 2000004000u);
  EXPECT_EQ(SummarySource(Table), UINT32{ZELMO_FPDT_FREQUENCY_STALL});
  const BASIC Times = Basic(Table);
  EXPECT_EQ(Times.ResetEnd, 499999u);
  EXPECT_GT(Times.LoadImageStart, Starts[1]) << "the loader's load, not the refused image's";
  EXPECT_LT(Times.LoadImageStart, Times.StartImageStart);
  EXPECT_LT(Times.StartImageStart, Starts[2]);
  EXPECT_GT(Times.ExitBootServicesEntry, Starts[3]) << "the call that succeeded, not the stale one";
  EXPECT_LT(Times.ExitBootServicesEntry, Times.ExitBootServicesExit);
  EXPECT_EQ(Host.CurrentTpl(), UINTN{TPL_APPLICATION});
}

// What stands in the way of publishing before the driver loads, one obstacle to a row.
enum class SETUP { FirmwareFpdt, NoProtocol, NoConfigurationTable, InstallRefused, PagesRefused, TurnedOff };

struct ASIDE_ROW {
  const char *Name;
  SETUP Setup;
  // The value expected in BootPerformanceTable of the statistics.
  UINT64 State;
  std::size_t Fpdts;  // in the XSDT afterwards
  std::size_t PagesKept;
  // Whether the boot services are wrapped and the timer is armed. This holds where a table was
  // published and also where one may still come, so it does not follow from Fpdts alone.
  bool Wrapped;
};

// Builds its own firmware in the test body: the Publish fixture constructs its ACPI tables with
// the default options, and here the options depend on the row.
class PublishAside : public FreshRecorder<::testing::TestWithParam<ASIDE_ROW>> {};

TEST_P(PublishAside, LeavesTheTablesAsTheyWereAndSaysWhy) {
  const ASIDE_ROW &Case = GetParam();
  FreshBoot Boot;
  PcdGuard Values;
  Sim::Q35Board Board;
  Sim::Firmware Host;
  Sim::AcpiTables::Options Options;
  Options.Protocol = Case.Setup != SETUP::NoProtocol;
  Options.ConfigurationTable = Case.Setup != SETUP::NoConfigurationTable;
  if (Case.Setup == SETUP::FirmwareFpdt) {
    Options.Signatures.push_back("FPDT");
  }
  // The options are read at construction, so they must be complete by this line.
  Sim::AcpiTables Acpi(Host, Options);
  if (Case.Setup == SETUP::InstallRefused) {
    Acpi.FailNextInstall(EFI_OUT_OF_RESOURCES);
  }
  if (Case.Setup == SETUP::PagesRefused) {
    Host.FailNext(Sim::Service::AllocatePages, EFI_OUT_OF_RESOURCES);
  }
  if (Case.Setup == SETUP::TurnedOff) {
    gPcd.PcdPerformanceRecorderPublishBootTable = FALSE;
  }
  // A copy of the bytes taken before the driver loads, to compare with afterwards. It stays empty
  // for the other setups, and the comparison below is then skipped.
  const std::vector<UINT8> Own =
      Case.Setup == SETUP::FirmwareFpdt ? Acpi.WithSignature("FPDT").at(0)->Bytes : std::vector<UINT8>{};
  // The whole structure is copied because the driver changes the table in place; a pointer would
  // show the new entries on both sides of the comparison.
  const EFI_BOOT_SERVICES Before = *Host.BootServices();

  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS) << "the recorder keeps marks either way";
  auto *Protocol = static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(
      Host.InterfaceOn(Host.HandlesWith(kRecorderGuid).at(0), kRecorderGuid));
  ZELMO_PERFORMANCE_RECORDER_STATISTICS Counts{};
  ASSERT_EQ(Protocol->GetStatistics(Protocol, &Counts), EFI_SUCCESS);
  EXPECT_EQ(Counts.BootPerformanceTable, Case.State);
  EXPECT_EQ(Acpi.WithSignature("FPDT").size(), Case.Fpdts);
  if (!Own.empty()) {
    EXPECT_EQ(Acpi.WithSignature("FPDT").at(0)->Bytes, Own) << "the firmware's own FPDT, untouched";
  }
  // Counts the allocations still held, not the allocations made: a refused installation comes
  // after the pages were taken, so an entry may be there but must be marked as freed.
  std::size_t Kept = 0;
  for (const auto &Pages : Host.PageAllocations()) {
    Kept += Pages.Freed ? 0 : 1;
  }
  EXPECT_EQ(Kept, Case.PagesKept) << "pages of a table that was not installed are given back";
  EXPECT_EQ(Host.BootServices()->ExitBootServices != Before.ExitBootServices, Case.Wrapped);
  EXPECT_EQ(Host.BootServices()->LoadImage != Before.LoadImage, Case.Wrapped);
  EXPECT_EQ(Host.ArmedTimers().size(), Case.Wrapped ? 1u : 0u) << "the frequency's timer runs for a table to come";
  // Holds for both outcomes: a changed table has a new CRC32, an unchanged one still has the old.
  EXPECT_TRUE(TableCrcValid(Host.BootServices()));
}

// A missing protocol is the one obstacle that leaves the recorder waiting. Missing configuration
// tables do not delay it, since the protocol alone is enough to install the FPDT, and the other
// rows settle the matter at the load.
INSTANTIATE_TEST_SUITE_P(Cases, PublishAside,
                         ::testing::Values(ASIDE_ROW{"the firmware has an FPDT of its own", SETUP::FirmwareFpdt,
                                                     ZELMO_RECORDER_BOOT_TABLE_FIRMWARE_OWN, 1, 0, false},
                                           ASIDE_ROW{"no ACPI table protocol yet, waiting for it", SETUP::NoProtocol,
                                                     ZELMO_RECORDER_BOOT_TABLE_NO_ACPI, 0, 0, true},
                                           ASIDE_ROW{"no ACPI tables published yet", SETUP::NoConfigurationTable,
                                                     ZELMO_RECORDER_BOOT_TABLE_PUBLISHED, 1, 1, true},
                                           ASIDE_ROW{"the installation refused", SETUP::InstallRefused,
                                                     ZELMO_RECORDER_BOOT_TABLE_FAILED, 0, 0, false},
                                           ASIDE_ROW{"the pages refused", SETUP::PagesRefused,
                                                     ZELMO_RECORDER_BOOT_TABLE_FAILED, 0, 0, false},
                                           ASIDE_ROW{"turned off by the build", SETUP::TurnedOff,
                                                     ZELMO_RECORDER_BOOT_TABLE_NOT_PUBLISHED, 0, 0, false}),
                         RowName());

// The recorder's own sampler is found while boot services still run, and what it holds follows
// the log in the table the OS reads: its counts, and a record for each image it knows.
TEST_F(Publish, TheHandOverWritesTheSamplersCountsAfterTheLog) {
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  const EFI_GUID kSamplerGuid = ZELMO_PERFORMANCE_SAMPLER_PROTOCOL_GUID;
  ASSERT_EQ(Host.HandlesWith(kSamplerGuid).size(), 1u);
  auto *Sampler = static_cast<ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *>(
      Host.InterfaceOn(Host.HandlesWith(kSamplerGuid)[0], kSamplerGuid));
  ASSERT_EQ(Host.BootServices()->ExitBootServices(nullptr, Host.MapKey()), EFI_SUCCESS);
  ZELMO_SAMPLER_STATISTICS Statistics{};
  const ZELMO_SAMPLED_IMAGE *Images = nullptr;
  UINTN ImageCount = 0;
  ASSERT_EQ(Sampler->GetStatistics(Sampler, &Statistics), EFI_SUCCESS);
  ASSERT_EQ(Sampler->GetImages(Sampler, &Images, &ImageCount), EFI_SUCCESS);
  ASSERT_NE(ImageCount, 0u) << "the recorder knows the images loaded before it";

  const UINT8 *Table = Fbpt();
  ASSERT_NE(Table, nullptr);
  const std::size_t Sampled = 128 + At<UINT64>(Table, 104) * 120;
  EXPECT_EQ(At<UINT32>(Table, 4), Sampled + 96 + ImageCount * 64) << "the length ends at the last image";
  EXPECT_EQ(At<UINT16>(Table, Sampled), UINT16{ZELMO_FPDT_RECORD_TYPE_SAMPLER});
  EXPECT_EQ(At<UINT32>(Table, Sampled + 4), Statistics.Source);
  EXPECT_EQ(At<UINT64>(Table, Sampled + 24), Statistics.Count) << "samples";
  EXPECT_EQ(At<UINT64>(Table, Sampled + 64), ImageCount) << "images";
  for (UINTN Index = 0; Index < ImageCount; Index++) {
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Table + Sampled + 96 + Index * 64 + 32)),
              std::string(Images[Index].Name))
        << Index;
  }
}

TEST_F(Publish, TheTimerGivesTheFrequencyWithoutWaitingAndClosesItsEventOnceTheSpanIsComplete) {
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  const EFI_EVENT Event = Timer();
  ASSERT_NE(Event, nullptr);
  // Ten notifications, at 0 to 900000 us, bound nine periods.
  for (UINT64 Period = 0; Period < 10; Period++) {
    Tick(Host, Board, Event, Period * kPeriodUs);
  }
  EXPECT_EQ(Timer(), Event) << "nine periods are not the span yet";
  EXPECT_EQ(Statistics().CounterFrequency, 0u);
  // The eleventh completes ten periods: 2500000000 ticks in one second, which is kTimerFrequency
  // exactly.
  Tick(Host, Board, Event, 10 * kPeriodUs);
  EXPECT_TRUE(Host.ArmedTimers().empty());
  EXPECT_EQ(Host.CallCount(Sim::Service::CloseEvent), 1u);
  EXPECT_EQ(Statistics().CounterFrequency, kTimerFrequency);
  Tick(Host, Board, Event, 20 * kPeriodUs);  // a notification that was already on its way changes nothing

  // Sets the counter to 3000000000 + 7500000000 = 10500000000 with no advance on a read, so the
  // entry stamp can be checked for equality.
  Board.SetTimeStampCounter(kFirstTick + 30 * kPeriodUs * kTimerTicksPerMicrosecond, 0);
  ASSERT_EQ(Host.BootServices()->ExitBootServices(nullptr, Host.MapKey()), EFI_SUCCESS);
  EXPECT_TRUE(Stalls.empty()) << "nothing waited at the hand-over either";
  const UINT8 *Table = Fbpt();
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(SummaryFrequency(Table), kTimerFrequency);
  EXPECT_EQ(SummarySource(Table), UINT32{ZELMO_FPDT_FREQUENCY_TIMER});
  // 10500000000 ticks at 2.5 a nanosecond are 4200000000 ns: 1200000000 up to the first
  // notification and 3000000000 for the thirty periods. Ticks already logged before the frequency
  // was known are converted with it too.
  EXPECT_EQ(Basic(Table).ExitBootServicesEntry, kFirstTick / 2500 * 1000 + 30 * kPeriodUs * 1000);
  EXPECT_EQ(Host.CurrentTpl(), UINTN{TPL_APPLICATION});
}

// Notifications that come late or not at all: each row's schedule is the microseconds of the
// notifications from the first, with how long code at a raised TPL held one back. A figure taken
// across any of them would be off by the row's Fault.
struct NOTIFICATION {
  // When the firmware signals the event, counted from the first notification.
  UINT64 AtUs;
  // The delay between the signal and the run of the notification; 0 runs it at once.
  UINT64 HeldUs;
};
struct LATE_ROW {
  const char *Name;
  std::vector<NOTIFICATION> Schedule;
  // The error allowed, in millionths. 0 demands the exact figure, so the late notification must
  // have left no trace in the span.
  UINT64 WithinPpm;
  const char *Fault;
};

// The notifications from ShiftFrom on move by ShiftUs together, so a single gap is long and the
// ones after it are regular again. With 5 and 30000, index 4 is at 400000 us, index 5 at 530000
// and index 6 at 630000. The default ShiftFrom is beyond the indexes used.
std::vector<NOTIFICATION> OnTime(UINT64 Count, UINT64 ShiftFrom = ~0ULL, UINT64 ShiftUs = 0) {
  std::vector<NOTIFICATION> Schedule;
  for (UINT64 Index = 0; Index < Count; Index++) {
    Schedule.push_back({Index * kPeriodUs + (Index >= ShiftFrom ? ShiftUs : 0), 0});
  }
  return Schedule;
}

// Index must be below 40. The schedule is far longer than the eleven notifications of one span, so
// a recorder that gives up a span has room for another.
std::vector<NOTIFICATION> HeldAt(UINT64 Index, UINT64 HeldUs) {
  std::vector<NOTIFICATION> Schedule = OnTime(40);
  Schedule[Index].HeldUs = HeldUs;
  return Schedule;
}

// Leaves a gap of two periods: without index 5 the notification at 400000 us is followed by the
// one at 600000.
std::vector<NOTIFICATION> Without(UINT64 Index) {
  std::vector<NOTIFICATION> Schedule = OnTime(40);
  Schedule.erase(Schedule.begin() + static_cast<std::ptrdiff_t>(Index));
  return Schedule;
}

// The delays repeat as 0, 50 and 100 us, so neighbouring gaps differ from the period by 100 us at
// the most. Such gaps must still be accepted, or no span would ever be complete.
std::vector<NOTIFICATION> Jittered() {
  std::vector<NOTIFICATION> Schedule = OnTime(40);
  for (UINT64 Index = 0; Index < Schedule.size(); Index++) {
    Schedule[Index].HeldUs = Index % 3 * 50;
  }
  return Schedule;
}

class PublishLateNotifications : public Publish, public ::testing::WithParamInterface<LATE_ROW> {};

TEST_P(PublishLateNotifications, TheSpanLeavesOutWhatCameLate) {
  const LATE_ROW &Case = GetParam();
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  const EFI_EVENT Event = Timer();
  ASSERT_NE(Event, nullptr);
  for (const NOTIFICATION &At : Case.Schedule) {
    // The event is gone once the span is complete, and the rest of the schedule is not played.
    if (Timer() == nullptr) {
      break;
    }
    Tick(Host, Board, Event, At.AtUs, At.HeldUs);
  }
  EXPECT_EQ(Timer(), nullptr) << "the span was complete within the schedule";
  const UINT64 Frequency = Statistics().CounterFrequency;
  // Subtracts the smaller from the larger, because a negative difference would wrap round in
  // UINT64.
  const UINT64 Off = Frequency > kTimerFrequency ? Frequency - kTimerFrequency : kTimerFrequency - Frequency;
  // One millionth of the frequency is 2500 Hz, so the row with 100 allows 250000 Hz either way.
  EXPECT_LE(Off, kTimerFrequency / 1000000 * Case.WithinPpm)
      << Frequency << " Hz; across what came late it would be off by " << Case.Fault;
  EXPECT_EQ(Host.CurrentTpl(), UINTN{TPL_APPLICATION});
}

// The first row has the eleven notifications of one span and none to spare; the others run up to
// 40, or 39 where one is left out.
INSTANTIATE_TEST_SUITE_P(
    Rows, PublishLateNotifications,
    ::testing::Values(LATE_ROW{"on time", OnTime(11), 0, "nothing"},
                      LATE_ROW{"the span's last held back 5 ms", HeldAt(10, 5000), 0, "0.5 %"},
                      LATE_ROW{"the span's first held back 5 ms", HeldAt(0, 5000), 0, "0.5 %"},
                      LATE_ROW{"one held back past the next period, one signal for two", Without(5), 0, "11 %"},
                      LATE_ROW{"the firmware's time 30 ms behind after interrupts were off", OnTime(40, 5, 30000), 0,
                               "3 %"},
                      LATE_ROW{"every one up to 100 us late", Jittered(), 100, "a tenth of the 100 us"}),
    RowName());

// Where the timer gave no usable span when boot services end, the hand-over measures against the
// stall before the firmware's ExitBootServices runs, and leaves the wait out of its entry stamp.
struct HAND_OVER_ROW {
  const char *Name;
  // N notifications bound N - 1 periods, so 1 would give no span at all.
  UINT64 Notifications;  // on time, from the first
  bool TimerRefused;
  UINT64 Frequency;
  UINT32 Source;
};

class PublishHandOver : public Publish, public ::testing::WithParamInterface<HAND_OVER_ROW> {};

TEST_P(PublishHandOver, TakesTheTimersSpanOrTheStallAndStopsTheTimerFirst) {
  const HAND_OVER_ROW &Case = GetParam();
  if (Case.TimerRefused) {
    Host.FailNext(Sim::Service::SetTimer, EFI_OUT_OF_RESOURCES);
  }
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  const EFI_EVENT Event = Timer();
  // Checks both ways: a refused timer leaves nothing armed, and an accepted one is there before
  // the loop uses its event.
  ASSERT_EQ(Event == nullptr, Case.TimerRefused);
  for (UINT64 Index = 0; Index < Case.Notifications; Index++) {
    Tick(Host, Board, Event, Index * kPeriodUs);
  }
  // Fifty periods after the first notification, well past the last one played, so a span stretched
  // to this point would give a wrong figure.
  Board.SetTimeStampCounter(kFirstTick + 50 * kPeriodUs * kTimerTicksPerMicrosecond, 0);
  // The first call fails on purpose: the frequency is settled in it, and the second call must
  // reuse the figure and not stall again.
  ASSERT_EQ(Host.BootServices()->ExitBootServices(nullptr, Host.MapKey() + 1), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Host.BootServices()->ExitBootServices(nullptr, Host.MapKey()), EFI_SUCCESS);

  EXPECT_TRUE(Host.ArmedTimers().empty());
  const auto &Calls = Host.Calls();
  // The length of the list stands for not found yet, which keeps the first ExitBootServices and
  // passes over the retry.
  std::size_t FirstExit = Calls.size();
  std::size_t LastTimerCall = 0;
  for (std::size_t Index = 0; Index < Calls.size(); Index++) {
    if (Calls[Index].service == Sim::Service::ExitBootServices && FirstExit == Calls.size()) {
      FirstExit = Index;
    }
    if (Calls[Index].service == Sim::Service::SetTimer || Calls[Index].service == Sim::Service::CloseEvent) {
      LastTimerCall = Index;
    }
  }
  EXPECT_LT(LastTimerCall, FirstExit) << "the timer stopped before the firmware's ExitBootServices";
  // Closing an event may free pool memory, which can change the memory map and make the key the
  // loader holds stale. The one close allowed is that of the refused timer's event, made long
  // before the loader asks for a map.
  EXPECT_EQ(Host.CallCount(Sim::Service::CloseEvent), Case.TimerRefused ? 1u : 0u)
      << "cancelled, not closed, where the loader's memory map key must stay valid";

  const UINT8 *Table = Fbpt();
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(SummaryFrequency(Table), Case.Frequency);
  EXPECT_EQ(SummarySource(Table), Case.Source);
  EXPECT_EQ(Stalls.size(), Case.Source == ZELMO_FPDT_FREQUENCY_STALL ? 1u : 0u) << "once, whatever the retries";
  if (!Stalls.empty()) {
    // The stall begins at 15500000000 ticks and adds 2000 for each of its microseconds. Halving
    // turns ticks into nanoseconds at 2 GHz.
    const UINT64 AfterStall = StallStarts[0] + Stalls[0] * 2000;
    EXPECT_GE(Basic(Table).ExitBootServicesEntry, AfterStall / 2) << "the entry stamp leaves out the wait";
  }
  EXPECT_EQ(Statistics().CounterFrequency, Case.Frequency);
}

// The two rates tell the sources apart: two notifications give one period and fall back to the
// stall's 2 GHz, three give two periods and the timer's 2.5 GHz.
INSTANTIATE_TEST_SUITE_P(
    Rows, PublishHandOver,
    ::testing::Values(HAND_OVER_ROW{"no notification came", 0, false, kFrequency, ZELMO_FPDT_FREQUENCY_STALL},
                      HAND_OVER_ROW{"one period, no gap checked", 2, false, kFrequency, ZELMO_FPDT_FREQUENCY_STALL},
                      HAND_OVER_ROW{"two periods, the fewest used", 3, false, kTimerFrequency,
                                    ZELMO_FPDT_FREQUENCY_TIMER},
                      HAND_OVER_ROW{"the firmware refused the timer", 0, true, kFrequency, ZELMO_FPDT_FREQUENCY_STALL}),
    RowName());

TEST(PublishBesideAFirmwareRecorder, PublishesNothingWhenTheMarksAreTheFirmwaresRecorders) {
  // This test has no fixture, so the state the recorder keeps between tests is cleared by hand;
  // otherwise the state read at the end could be an earlier test's.
  RecorderLogForget();
  BootPerformanceForget();
  FreshBoot Boot;
  Sim::Q35Board Board;
  Sim::Firmware Host;
  Sim::AcpiTables Acpi(Host);
  // Has to exist before the driver loads, since the driver decides at its start whether to step
  // aside.
  Sim::PerformanceRecorder Existing(Host, Sim::PerformanceRecorder::Flavor::Extended);
  EXPECT_EQ(LoadDriver(Host), EFI_ALREADY_STARTED);
  EXPECT_EQ(Acpi.InstallCalls(), 0u);
  EXPECT_TRUE(Host.PageAllocations().empty());
  EXPECT_EQ(BootPerformanceTableState(), UINT64{ZELMO_RECORDER_BOOT_TABLE_NOT_PUBLISHED});
}

// A recorder dispatched before the ACPI tables exist: the boot manager's loads look again.
class PublishLate : public FreshRecorder<::testing::Test> {
 protected:
  // One load and one start, both through the boot services table and so through the recorder's
  // wrappers. Returns the image's own status.
  EFI_STATUS Start() {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Host.BootServices()->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &Image), EFI_SUCCESS);
    return Host.BootServices()->StartImage(Image, nullptr, nullptr);
  }

  FreshBoot Boot;
  PcdGuard Values;
  Sim::Q35Board Board;
  Sim::Firmware Host;
};

// The wrapped LoadImage is the recorder's chance to look again. The test goes through one load
// with no protocol, one that finds it, and one after the table is published.
TEST_F(PublishLate, TheFirstLoadImageThatFindsTheAcpiTableProtocolPublishesOnce) {
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  EXPECT_EQ(BootPerformanceTableState(), UINT64{ZELMO_RECORDER_BOOT_TABLE_NO_ACPI});
  // The frequency's timer runs while the recorder waits, and its span is complete before the
  // table is written: the first table has the figure.
  ASSERT_EQ(Host.ArmedTimers().size(), 1u);
  const EFI_EVENT Event = Host.ArmedTimers()[0].Event;
  // Eleven notifications for ten periods, played while there is no table to write the figure into;
  // the recorder has to keep it.
  for (UINT64 Index = 0; Index <= 10; Index++) {
    Tick(Host, Board, Event, Index * kPeriodUs);
  }
  EXPECT_TRUE(Host.ArmedTimers().empty());
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(BootPerformanceTableState(), UINT64{ZELMO_RECORDER_BOOT_TABLE_NO_ACPI});
  EXPECT_TRUE(Host.PageAllocations().empty());

  // The protocol appears only now, so the next load is the first that can find it.
  Sim::AcpiTables Acpi(Host);
  Host.QueueImage([](EFI_HANDLE) -> EFI_STATUS { return EFI_LOAD_ERROR; });
  EXPECT_EQ(Start(), EFI_LOAD_ERROR) << "the image's own status, after the publishing";
  EXPECT_EQ(BootPerformanceTableState(), UINT64{ZELMO_RECORDER_BOOT_TABLE_PUBLISHED});
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(Acpi.InstallCalls(), 1u);
  ASSERT_EQ(Acpi.WithSignature("FPDT").size(), 1u);
  EXPECT_EQ(Host.PageAllocations().size(), 1u);
  EXPECT_EQ(Host.CurrentTpl(), UINTN{TPL_APPLICATION});
  // The address stays readable after boot services end, because the table lies in pages of
  // reserved memory that are not freed.
  const UINT8 *Table = reinterpret_cast<const UINT8 *>(At<UINT64>(Acpi.WithSignature("FPDT")[0]->Bytes.data(), 44));
  EXPECT_EQ(At<UINT64>(Table, 56 + 24), kTimerFrequency) << "in the table written at publishing";
  EXPECT_EQ(At<UINT32>(Table, 56 + 4), UINT32{ZELMO_FPDT_FREQUENCY_TIMER});

  ASSERT_EQ(Host.BootServices()->ExitBootServices(nullptr, Host.MapKey()), EFI_SUCCESS);
  EXPECT_NE(At<UINT64>(Table, 48), 0u) << "ExitBootServicesExit written at the hand-over";
}

TEST_F(PublishLate, AFirmwareFpdtFoundThenIsLeftAloneAndTheHandOverWritesNothing) {
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  Sim::AcpiTables::Options Options;
  Options.Signatures.push_back("FPDT");
  Sim::AcpiTables Acpi(Host, Options);
  // Taken before the load that finds the table, so the last comparison covers both that load and
  // the hand-over.
  const std::vector<UINT8> Own = Acpi.WithSignature("FPDT").at(0)->Bytes;
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(BootPerformanceTableState(), UINT64{ZELMO_RECORDER_BOOT_TABLE_FIRMWARE_OWN});
  EXPECT_EQ(Acpi.InstallCalls(), 0u);
  EXPECT_TRUE(Host.PageAllocations().empty());
  EXPECT_TRUE(Host.ArmedTimers().empty()) << "no table of ours, no frequency needed";
  EXPECT_EQ(Host.BootServices()->ExitBootServices(nullptr, Host.MapKey()), EFI_SUCCESS);
  EXPECT_EQ(Acpi.WithSignature("FPDT").at(0)->Bytes, Own);
}

TEST_F(PublishLate, BootServicesEndingWhileStillWaitingHandOverNothing) {
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  // A refused call and then a good one: the wrapper passes both through although it has no table
  // to fill.
  EXPECT_EQ(Host.BootServices()->ExitBootServices(nullptr, Host.MapKey() + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host.BootServices()->ExitBootServices(nullptr, Host.MapKey()), EFI_SUCCESS);
  EXPECT_EQ(BootPerformanceTableState(), UINT64{ZELMO_RECORDER_BOOT_TABLE_NO_ACPI});
  EXPECT_TRUE(Host.PageAllocations().empty());
  EXPECT_TRUE(Host.ArmedTimers().empty()) << "the timer stopped all the same";
}

// ---- The OS loader of the basic record: the boot option, the image the boot manager loads and
// starts after it signals ReadyToBoot, whatever that image starts before ExitBootServices.

const EFI_GUID kReadyToBootGuid = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};

// What uses up the log's room before the loader is loaded.
enum class CROWD { None, BootRecordShare, FullLog };

// One image of a chain: each loads and starts the next one, the last calls ExitBootServices.
struct LINK {
  const char *Name;
  bool ReadyToBootFirst;  // signals ReadyToBoot before it loads the next one, as a boot manager does
  bool Returns = false;   // fails and returns; its parent then tries the next image it holds
};

struct OS_LOADER_ROW {
  const char *Name;
  std::vector<LINK> Chain;  // Chain[0] is the boot manager itself, which is no image
  CROWD Crowd;
  std::size_t CrowdBefore;  // the image whose load the log's room is used up before
  const char *Loader;       // the image whose load and start the basic record must hold
};
std::ostream &operator<<(std::ostream &Out, const OS_LOADER_ROW &Row) { return Out << Row.Name; }

class PublishOsLoader : public Publish, public ::testing::WithParamInterface<OS_LOADER_ROW> {
 protected:
  struct SEEN {
    EFI_HANDLE Image;
    UINT64 BeforeLoad, AfterLoad;  // the counter around its LoadImage call
  };

  void Crowd(CROWD How) {
    if (How == CROWD::BootRecordShare) {
      // Images that some driver loads and starts, until the boot records' share is used up.
      while (RecorderLogBootCount() < RecorderLogBootLimit()) {
        EFI_HANDLE Image = nullptr;
        ASSERT_EQ(gBS->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &Image), EFI_SUCCESS);
        ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
      }
    } else if (How == CROWD::FullLog) {
      while (Ex()->StartGaugeEx(&Host, "Crowd", "Driver", 0, 0) == EFI_SUCCESS) {
      }
    }
  }

  // Runs link Index: the boot manager (0) or the image it is; answers the image's status.
  EFI_STATUS Run(const OS_LOADER_ROW &Row, std::size_t Index) {
    if (Index + 1 == Row.Chain.size()) {
      return gBS->ExitBootServices(nullptr, Host.MapKey());
    }
    EFI_STATUS Status = EFI_SUCCESS;
    for (std::size_t Next = Index + 1; Next < Row.Chain.size(); Next++) {
      if (Row.CrowdBefore == Next) {
        Crowd(Row.Crowd);
      }
      if (Row.Chain[Next].ReadyToBootFirst) {
        Host.SignalGroup(kReadyToBootGuid);
      }
      const bool Returns = Row.Chain[Next].Returns;
      Host.QueueImage([this, &Row, Next, Returns](EFI_HANDLE) { return Returns ? EFI_NOT_FOUND : Run(Row, Next); });
      SEEN Image{};
      Image.BeforeLoad = Board.ReadTimeStampCounter();
      EXPECT_EQ(gBS->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &Image.Image), EFI_SUCCESS);
      Image.AfterLoad = Board.ReadTimeStampCounter();
      Seen[Row.Chain[Next].Name] = Image;
      Status = gBS->StartImage(Image.Image, nullptr, nullptr);
      if (!Returns) {
        return Status;
      }
    }
    return Status;
  }

  std::map<std::string, SEEN> Seen;
};

TEST_P(PublishOsLoader, TheBasicRecordHoldsTheBootOptionsLoadAndStart) {
  const OS_LOADER_ROW &Row = GetParam();
  gPcd.PcdPerformanceRecorderLogCapacity = 64;
  gPcd.PcdPerformanceRecorderBootRecordShare = 25;
  Board.SetTimeStampCounter(1000000, 20);
  ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
  ASSERT_EQ(Run(Row, 0), EFI_SUCCESS);
  ASSERT_TRUE(Host.BootServicesEnded());

  const UINT8 *Table = Fbpt();
  ASSERT_NE(Table, nullptr);
  const BASIC Times = Basic(Table);
  const SEEN &Loader = Seen.at(Row.Loader);
  // Its start is its own StartImage record, which the log kept whatever crowded it.
  const UINT8 *Start = nullptr;
  for (UINTN Index = 0; Index < RecorderLogCount(); Index++) {
    const UINT8 *Record = Table + 128 + Index * 120;
    if (At<UINT16>(Record, 4) == ZelmoRecordImageStarted &&
        At<UINT64>(Record, 8) == reinterpret_cast<UINTN>(Loader.Image)) {
      Start = Record;
    }
  }
  ASSERT_NE(Start, nullptr) << "the loader's start was dropped";
  EXPECT_EQ(Times.StartImageStart, At<UINT64>(Start, 16)) << "OsLoaderStartImageStart";
  const UINT64 Frequency = SummaryFrequency(Table);
  ASSERT_NE(Frequency, 0u);
  auto Ns = [&](UINT64 Ticks) {
    return static_cast<UINT64>(static_cast<unsigned __int128>(Ticks) * 1000000000u / Frequency);
  };
  EXPECT_GE(Times.LoadImageStart, Ns(Loader.BeforeLoad)) << "OsLoaderLoadImageStart";
  EXPECT_LE(Times.LoadImageStart, Ns(Loader.AfterLoad)) << "OsLoaderLoadImageStart";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishOsLoader,
    ::testing::Values(
        // systemd-boot in front of the kernel's EFI stub: the kernel calls ExitBootServices, and
        // the menu's wait and the kernel's load are the loader's time.
        OS_LOADER_ROW{"BootLoaderInFrontOfTheKernel",
                      {{"Bds", false}, {"systemd-boot", true}, {"Kernel", false}},
                      CROWD::None,
                      0,
                      "systemd-boot"},
        OS_LOADER_ROW{"TwoBootLoadersInFrontOfTheKernel",
                      {{"Bds", false}, {"Shim", true}, {"Grub", false}, {"Kernel", false}},
                      CROWD::None,
                      0,
                      "Shim"},
        // A boot menu is a boot option too; the option it boots after its own ReadyToBoot is the
        // loader, and the menu's start, open around it, is not.
        OS_LOADER_ROW{"ABootMenuBootsTheOption",
                      {{"Bds", false}, {"BootMenu", true}, {"Loader", true}},
                      CROWD::None,
                      0,
                      "Loader"},
        OS_LOADER_ROW{"PastTheBootRecordsShare",
                      {{"Bds", false}, {"BootMenu", false}, {"Loader", true}},
                      CROWD::BootRecordShare,
                      2,
                      "Loader"},
        OS_LOADER_ROW{
            "PastAFullLog", {{"Bds", false}, {"BootMenu", false}, {"Loader", true}}, CROWD::FullLog, 2, "Loader"},
        OS_LOADER_ROW{"PastAFullLogInFrontOfTheKernel",
                      {{"Bds", false}, {"systemd-boot", true}, {"Kernel", false}},
                      CROWD::FullLog,
                      1,
                      "systemd-boot"},
        // A boot option that returns: the boot manager signals again for the next one.
        OS_LOADER_ROW{"TheFirstOptionReturned",
                      {{"Bds", false}, {"Failing", true, true}, {"Loader", true}},
                      CROWD::None,
                      0,
                      "Loader"},
        // A recorder that never saw ReadyToBoot (loaded by a firmware that does not signal it):
        // the outermost start still open.
        OS_LOADER_ROW{"NoReadyToBoot", {{"Bds", false}, {"Shell", false}, {"Kernel", false}}, CROWD::None, 0, "Shell"}),
    RowName());

}  // namespace
