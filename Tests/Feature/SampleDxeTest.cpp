// The sample DXE driver on the simulated firmware, entered through its entry glue as the DXE
// dispatcher enters it: what it marks, in which order around its stalls, and what it leaves
// undone when the measurement protocol is missing or of another major version.
#include <Protocol/ZelmoPerformanceMeasurement.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverBoot.h"
#include "PcdFixture.h"
#include "RowName.h"
#include "Simulator/LegacyBoards.h"

namespace {

// The firmware model's own copy of the GUID, not the module's.
const EFI_GUID kMeasurementGuid = ZELMO_PERFORMANCE_MEASUREMENT_PROTOCOL_GUID;

// What happened, in order: marks as "start|end Token Module", stalls as "stall N", and whether
// each mark came with the image's handle and a time stamp of 0.
std::vector<std::string> gEvents;
const VOID *gImage;
UINT32 gVersion;

std::string Mark(const char *Kind, const VOID *Handle, const CHAR8 *Token, const CHAR8 *Module, UINT64 TimeStamp) {
  std::string Event = std::string(Kind) + " " + (Token ? Token : "(null)") + " " + (Module ? Module : "(null)");
  if (Handle != gImage) {
    Event += " (another handle)";
  }
  if (TimeStamp != 0) {
    Event += " (time stamp " + std::to_string(TimeStamp) + ")";
  }
  return Event;
}

UINT32 EFIAPI FakeGetVersion(PERFORMANCE_MEASUREMENT_PROTOCOL *) { return gVersion; }
VOID EFIAPI FakeStart(PERFORMANCE_MEASUREMENT_PROTOCOL *, CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                      UINT64 TimeStamp) {
  gEvents.push_back(Mark("start", Handle, Token, Module, TimeStamp));
}
VOID EFIAPI FakeEnd(PERFORMANCE_MEASUREMENT_PROTOCOL *, CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                    UINT64 TimeStamp) {
  gEvents.push_back(Mark("end", Handle, Token, Module, TimeStamp));
}
PERFORMANCE_MEASUREMENT_PROTOCOL gFakeMeasurement = {FakeGetVersion, FakeStart, FakeEnd};

const std::vector<std::string> kMeasuredWork = {
    "start SampleDxeWork ZelmoSampleDxe",
    "start Stage5ms ZelmoSampleDxe",
    "stall 5000",
    "end Stage5ms ZelmoSampleDxe",
    "start Stage10ms ZelmoSampleDxe",
    "stall 10000",
    "end Stage10ms ZelmoSampleDxe",
    "start Stage20ms ZelmoSampleDxe",
    "stall 20000",
    "end Stage20ms ZelmoSampleDxe",
    "end SampleDxeWork ZelmoSampleDxe",
    "stall 2000",
    "stall 2000",
    "stall 2000",  // the counter's rate for the spin after the regions
};

struct SAMPLE_CASE {
  const char *Name;
  bool Installed;  // the measurement protocol is there when the sample starts
  UINT32 Version;  // what its GetVersion answers
  EFI_STATUS Expected;
  bool Works;  // the sample marks its work (kMeasuredWork); otherwise nothing happens at all
};

const SAMPLE_CASE kCases[] = {
    {"protocol of version 1.0", true, 0x01000000, EFI_SUCCESS, true},
    {"a later minor version", true, 0x01050000, EFI_SUCCESS, true},
    {"another major version", true, 0x02000000, EFI_INCOMPATIBLE_VERSION, false},
    {"no protocol", false, 0x01000000, EFI_NOT_FOUND, false},
};

class SampleDxe : public ::testing::TestWithParam<SAMPLE_CASE> {
 protected:
  void SetUp() override {
    gEvents.clear();
    Host.OnStall([](UINTN Microseconds) { gEvents.push_back("stall " + std::to_string(Microseconds)); });
  }

  FreshBoot Boot;
  PcdGuard Values;
  Sim::Q35Board Board;
  Sim::Firmware Host;
};

TEST_P(SampleDxe, MarksItsStagesThroughTheProtocol) {
  const SAMPLE_CASE &Case = GetParam();
  gVersion = Case.Version;
  if (Case.Installed) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Host.Install(&Handle, kMeasurementGuid, &gFakeMeasurement), EFI_SUCCESS);
  }
  EFI_HANDLE Image = Host.LoadImage();
  gImage = Image;
  EXPECT_EQ(_ModuleEntryPoint(Image, Host.SystemTable()), Case.Expected);
  EXPECT_EQ(gEvents, Case.Works ? kMeasuredWork : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleDxe, ::testing::ValuesIn(kCases), RowName());

}  // namespace
