/*
 * Checks how the performance library finds a recorder through the boot services and passes start
 * and end marks to it. Tests install basic or extended recorders in a simulated firmware, send
 * marks, then inspect the recorded marks, the returned status and the number of lookups. The
 * library keeps a recorder once found but does not remember a failed search, so the order of
 * installing and marking decides each outcome.
 */
#include <Library/PerformanceLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Performance.h>

#include <gtest/gtest.h>

#include <memory>

#include "DriverBoot.h"
#include "PcdFixture.h"
#include "RowName.h"
#include "Simulator/Firmware.h"
#include "Simulator/PerformanceRecorder.h"

namespace {

using Sim::Mark;
using Sim::PerformanceRecorder;

// An arbitrary non-null address that only has to be recognizable when it comes back in a mark.
const VOID *const kHandle = reinterpret_cast<const VOID *>(0x1000);

class PerformanceLib : public ::testing::Test {
 protected:
  // Host is a member and so already constructed when this body runs. Each test has its own Host,
  // which is why gBS is set again every time.
  PerformanceLib() { gBS = Host.BootServices(); }

  FreshBoot Boot;
  PcdGuard Pcd;
  Sim::Firmware Host;
};

TEST_F(PerformanceLib, EnabledFollowsBitZeroOfThePropertyMask) {
  // 0xFE sets every bit except bit 0, so a check for a nonzero mask would fail here. The cast to
  // int makes a failure print a number instead of a character.
  for (UINT8 Mask : {0x00, 0x01, 0xFE, 0xFF}) {
    gPcd.PcdPerformanceLibraryPropertyMask = Mask;
    EXPECT_EQ(PerformanceMeasurementEnabled(), (Mask & 1) != 0) << int(Mask);
  }
}

TEST_F(PerformanceLib, WithoutARecorderMarksAreDroppedAndEachCallLooksAgain) {
  for (int Call = 1; Call <= 3; Call++) {
    EXPECT_EQ(StartPerformanceMeasurement(kHandle, "T", "M", 1), RETURN_NOT_FOUND);
    EXPECT_EQ(EndPerformanceMeasurement(kHandle, "T", "M", 2), RETURN_NOT_FOUND);
    // Two marks with two lookups each add 4 per pass, giving 4, 8 and 12. A remembered failure
    // would stop the count from growing.
    EXPECT_EQ(Host.CallCount(Sim::Service::LocateProtocol), 4u * Call) << "extended then basic, per mark";
  }
}

struct RECORDER_CHOICE_ROW {
  const char *Name;
  bool Extended;
  bool Basic;
  bool ExpectExtended;
};

std::vector<RECORDER_CHOICE_ROW> RecorderChoiceRows() {
  return {
      {"extended only", true, false, true},
      {"basic only", false, true, false},
      {"both: extended wins", true, true, true},
  };
}

class RecorderChoice : public PerformanceLib, public ::testing::WithParamInterface<RECORDER_CHOICE_ROW> {};

TEST_P(RecorderChoice, ExtendedBeforeBasic) {
  const RECORDER_CHOICE_ROW &Case = GetParam();
  Sim::Firmware Fresh;
  gBS = Fresh.BootServices();
  // Drops any recorder the library already holds, so that the next mark searches Fresh, which gBS
  // must already point to.
  PerformanceLibForgetRecorder();
  // Declared after Fresh, so the recorders are destroyed before the firmware they were built on.
  std::unique_ptr<PerformanceRecorder> Basic, Extended;
  // Basic is installed first, so in the row with both, the extended recorder cannot win merely by
  // having been installed earlier.
  if (Case.Basic) {
    Basic = std::make_unique<PerformanceRecorder>(Fresh, PerformanceRecorder::Flavor::Basic);
  }
  if (Case.Extended) {
    Extended = std::make_unique<PerformanceRecorder>(Fresh, PerformanceRecorder::Flavor::Extended);
  }
  const CHAR8 *Token = "Token";
  const CHAR8 *Module = "Module";
  EXPECT_EQ(StartPerformanceMeasurement(kHandle, Token, Module, 11), EFI_SUCCESS);
  EXPECT_EQ(EndPerformanceMeasurement(kHandle, Token, Module, 22), EFI_SUCCESS);

  std::vector<Mark> Expected = {
      {Mark::Kind::Start, Case.ExpectExtended, kHandle, Token, Module, 11, 0},
      {Mark::Kind::End, Case.ExpectExtended, kHandle, Token, Module, 22, 0},
  };
  PerformanceRecorder *Chosen = Case.ExpectExtended ? Extended.get() : Basic.get();
  // Null when the row installs just one recorder, hence the test before its marks are read.
  PerformanceRecorder *Other = Case.ExpectExtended ? Basic.get() : Extended.get();
  EXPECT_EQ(Chosen->Marks(), Expected);
  if (Other != nullptr) {
    EXPECT_TRUE(Other->Marks().empty());
  }
  EXPECT_EQ(Chosen->GetGaugeCalls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, RecorderChoice, ::testing::ValuesIn(RecorderChoiceRows()), RowName());

TEST_F(PerformanceLib, FirstRecorderFoundIsKept) {
  PerformanceRecorder Basic(Host, PerformanceRecorder::Flavor::Basic);
  StartPerformanceMeasurement(nullptr, nullptr, nullptr, 0);
  // Taken after the first mark, which has already found Basic. The extended recorder installed
  // next would win a new search, so an unchanged count and two marks in Basic prove that none took
  // place.
  std::size_t Lookups = Host.CallCount(Sim::Service::LocateProtocol);

  PerformanceRecorder Extended(Host, PerformanceRecorder::Flavor::Extended);
  EndPerformanceMeasurement(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(Host.CallCount(Sim::Service::LocateProtocol), Lookups) << "no lookup once a recorder is known";
  EXPECT_EQ(Basic.Marks().size(), 2u);
  EXPECT_TRUE(Extended.Marks().empty());
}

TEST_F(PerformanceLib, RecorderInstalledAfterTheFirstMarkGetsTheLaterMarks) {
  EXPECT_EQ(StartPerformanceMeasurement(kHandle, "early", "M", 1), RETURN_NOT_FOUND);
  PerformanceRecorder Extended(Host, PerformanceRecorder::Flavor::Extended);
  EXPECT_EQ(StartPerformanceMeasurement(kHandle, "late", "M", 2), EFI_SUCCESS);
  // The fatal form ends the test on a wrong size, before element 0 of a possibly empty list is
  // read.
  ASSERT_EQ(Extended.Marks().size(), 1u);
  EXPECT_STREQ(Extended.Marks()[0].token, "late");
}

TEST_F(PerformanceLib, RecorderStatusIsReturned) {
  PerformanceRecorder Extended(Host, PerformanceRecorder::Flavor::Extended);
  // A status other than RETURN_NOT_FOUND, so the recorder's own answer cannot be mistaken for a
  // missing recorder.
  Extended.Answer(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(StartPerformanceMeasurement(kHandle, "T", "M", 1), EFI_OUT_OF_RESOURCES);
}

TEST_F(PerformanceLib, SuccessWithoutAnInterfaceIsNotARecorder) {
  EFI_HANDLE Handle = nullptr;
  // Registers the extended protocol with a null interface, so a lookup can succeed yet deliver no
  // pointer. The library has to check the pointer too and go on to the basic protocol, which the
  // second half confirms while this entry is still installed.
  Host.Install(&Handle, gPerformanceExProtocolGuid, nullptr);
  EXPECT_EQ(StartPerformanceMeasurement(kHandle, "T", "M", 1), RETURN_NOT_FOUND);
  PerformanceRecorder Basic(Host, PerformanceRecorder::Flavor::Basic);
  EXPECT_EQ(StartPerformanceMeasurement(kHandle, "T", "M", 1), EFI_SUCCESS);
  EXPECT_EQ(Basic.Marks().size(), 1u);
}

}  // namespace
