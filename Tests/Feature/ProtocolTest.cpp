// The published interface: installation, the version, marks forwarded unchanged, and the
// duplicate check.
#include <Library/PcdLib.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>

#include <gtest/gtest.h>

#include <cstring>

#include "CaptureSerialPort.h"
#include "DriverBoot.h"
#include "Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.h"
#include "PcdFixture.h"
#include "Simulator/Board.h"
#include "Simulator/PerformanceRecorder.h"
#include "SourceLines.h"

// Loads the driver on a simulated firmware host and checks its measurement interface from outside.
// The fixture supplies the host, the board and the PCD values; most tests load the driver first
// and install a recorder afterwards, then compare the marks it received with those sent. Captured
// serial text and the board's trace show whether an assertion fired, and the host's call counts
// show whether a lookup took place. PCD changes have to come before the load they are meant to
// affect.
extern "C" UINT32 CallGetVersionFromC(PERFORMANCE_MEASUREMENT_PROTOCOL *Protocol);

namespace {

using Sim::Mark;
using Sim::PerformanceRecorder;

const std::string kDriver = "Feature/ZelmoPerformanceMeasurementDxe/ZelmoPerformanceMeasurementDxe.cpp";

// The constructor body runs after the members are built, so the serial capture starts empty for
// the test itself.
class Protocol : public ::testing::Test {
 protected:
  Protocol() { CaptureSerialPort::Reset(); }

  // Uses EXPECT because a gtest ASSERT cannot return from a function that yields a value. A failed
  // load is recorded and execution goes on, so callers check the pointer before using it.
  PERFORMANCE_MEASUREMENT_PROTOCOL *Load() {
    EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);
    return LocatedProtocol(Host);
  }

  // Members are built in this order and destroyed in reverse, so the boot state and the PCD guard
  // outlive the board and the host.
  FreshBoot Boot;
  PcdGuard Pcd;
  Sim::Board Board;
  Sim::Firmware Host;
};

TEST_F(Protocol, InstalledOnANewHandleInsideThePrivateRecord) {
  PERFORMANCE_MEASUREMENT_PROTOCOL *Interface = Load();
  ASSERT_NE(Interface, nullptr);
  // Steps back from the embedded Protocol member to the start of the record that contains it. This
  // holds only while the driver publishes the address of that member.
  auto *Private = reinterpret_cast<PERFORMANCE_MEASUREMENT_PRIVATE *>(
      reinterpret_cast<UINT8 *>(Interface) - offsetof(PERFORMANCE_MEASUREMENT_PRIVATE, Protocol));
  EXPECT_EQ(Private->Signature, 0x504D505AULL);
  // On a little-endian machine 0x504D505A lies in memory as 5A 50 4D 50, which reads "ZPMP". The
  // two checks together fix both the value and the byte order.
  EXPECT_EQ(std::memcmp(&Private->Signature, "ZPMP", 4), 0);
  EXPECT_EQ(Private->Version, 0x01000000u);
  auto Handles = Host.HandlesWith(gZelmoPerformanceMeasurementProtocolGuid);
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_EQ(Private->ProtocolHandle, Handles[0]);
  EXPECT_NE(Handles[0], gImageHandle) << "a handle of its own, not the image's";
}

TEST_F(Protocol, VersionForAnyThis) {
  PERFORMANCE_MEASUREMENT_PROTOCOL *Interface = Load();
  ASSERT_NE(Interface, nullptr);
  EXPECT_EQ(Interface->GetVersion(Interface), 0x01000000u);
  EXPECT_EQ(Interface->GetVersion(nullptr), 0x01000000u);
  // Address 0x10 is not a usable object, so reading through This would be expected to crash here.
  EXPECT_EQ(Interface->GetVersion(reinterpret_cast<PERFORMANCE_MEASUREMENT_PROTOCOL *>(0x10)), 0x01000000u);
  // The C helper returns 0 when its own version constant or the first GUID field disagrees, so
  // this one comparison covers those checks too.
  EXPECT_EQ(CallGetVersionFromC(Interface), 0x01000000u);
}

// Through either recorder, by each of the library's paths: the first mark finds the recorder
// (an end mark, so that neither kind is taken for granted there), the later ones use the cached
// extended recorder or go to the basic one. The time stamp of all ones fills the stack slot the
// extended recorder reads its identifier from, so an identifier left unwritten would show.
class ProtocolMarks : public Protocol, public ::testing::WithParamInterface<PerformanceRecorder::Flavor> {};

TEST_P(ProtocolMarks, ReachTheRecorderUnchanged) {
  PERFORMANCE_MEASUREMENT_PROTOCOL *Interface = Load();
  ASSERT_NE(Interface, nullptr);
  PerformanceRecorder Recorder(Host, GetParam());
  const bool Extended = GetParam() == PerformanceRecorder::Flavor::Extended;

  // Pointers nobody may dereference: the driver passes them on and never looks.
  const VOID *Handle = reinterpret_cast<const VOID *>(0xDEAD0000);
  // Handle, Token and Module get different addresses, so swapped arguments would show up in the
  // comparison.
  const CHAR8 *Token = reinterpret_cast<const CHAR8 *>(0xDEAD1000);
  const CHAR8 *Module = reinterpret_cast<const CHAR8 *>(0xDEAD2000);
  Interface->EndMeasurement(Interface, Handle, Token, Module, 0xFFFFFFFFFFFFFFFF);
  Interface->StartMeasurement(Interface, Handle, Token, Module, 0xFFFFFFFFFFFFFFFF);
  Interface->EndMeasurement(nullptr, nullptr, nullptr, nullptr, 0);
  Interface->StartMeasurement(Interface, nullptr, "DB:Start", nullptr, 5);

  // Covers the first three marks, whose pointers are compared by value. The fourth passes a real
  // string and is compared by its text below.
  std::vector<Mark> Expected = {
      {Mark::Kind::End, Extended, Handle, Token, Module, 0xFFFFFFFFFFFFFFFF, 0},
      {Mark::Kind::Start, Extended, Handle, Token, Module, 0xFFFFFFFFFFFFFFFF, 0},
      {Mark::Kind::End, Extended, nullptr, nullptr, nullptr, 0, 0},
  };
  // Stops the test on a wrong count, since the indexing below relies on four marks being there.
  ASSERT_EQ(Recorder.Marks().size(), 4u);
  for (std::size_t Index = 0; Index < Expected.size(); Index++) {
    EXPECT_EQ(Recorder.Marks()[Index], Expected[Index]) << "mark " << Index;
  }
  EXPECT_STREQ(Recorder.Marks()[3].token, "DB:Start");
}

INSTANTIATE_TEST_SUITE_P(BothRecorders, ProtocolMarks,
                         ::testing::Values(PerformanceRecorder::Flavor::Extended, PerformanceRecorder::Flavor::Basic),
                         [](const auto &Info) {
                           return Info.param == PerformanceRecorder::Flavor::Extended ? "Extended" : "Basic";
                         });

TEST_F(Protocol, MarksWithoutARecorderReturnAgainAndAgain) {
  PERFORMANCE_MEASUREMENT_PROTOCOL *Interface = Load();
  ASSERT_NE(Interface, nullptr);
  // Makes 200 calls, so a failure that appears only after the first unsuccessful search for a
  // recorder would show as well.
  for (int Round = 0; Round < 100; Round++) {
    Interface->StartMeasurement(Interface, nullptr, "T", "M", Round);
    Interface->EndMeasurement(Interface, nullptr, "T", "M", Round);
  }
  EXPECT_EQ(CaptureSerialPort::State().Bytes, "");
}

TEST_F(Protocol, RecorderStatusNeverReachesTheCaller) {
  PERFORMANCE_MEASUREMENT_PROTOCOL *Interface = Load();
  PerformanceRecorder Recorder(Host, PerformanceRecorder::Flavor::Basic);
  // The interface members return nothing, so a device error could only show as a lost mark or as
  // serial output. Both marks must arrive, which means that the first error does not stop the
  // second call.
  Recorder.Answer(EFI_DEVICE_ERROR);
  Interface->StartMeasurement(Interface, nullptr, "T", "M", 1);
  Interface->EndMeasurement(Interface, nullptr, "T", "M", 2);
  EXPECT_EQ(Recorder.Marks().size(), 2u);
  EXPECT_EQ(CaptureSerialPort::State().Bytes, "");
}

TEST_F(Protocol, DisabledMeasurementCallsNothing) {
  gPcd.PcdPerformanceLibraryPropertyMask = 0x00;
  PERFORMANCE_MEASUREMENT_PROTOCOL *Interface = Load();
  PerformanceRecorder Recorder(Host, PerformanceRecorder::Flavor::Extended);
  // Counted after the load, so that lookups made while loading do not enter the comparison. The
  // recorder is already present, so an empty mark list cannot be put down to its absence.
  std::size_t Lookups = Host.CallCount(Sim::Service::LocateProtocol);
  Interface->StartMeasurement(Interface, nullptr, "T", "M", 1);
  Interface->EndMeasurement(Interface, nullptr, "T", "M", 2);
  EXPECT_TRUE(Recorder.Marks().empty());
  EXPECT_EQ(Host.CallCount(Sim::Service::LocateProtocol), Lookups) << "the library is not even asked";
}

TEST_F(Protocol, SecondLoadReportsTheDuplicateAndInstallsAnyway) {
  ASSERT_NE(Load(), nullptr);
  ASSERT_EQ(CaptureSerialPort::State().Bytes, "");
  // Resets the driver's state for another load while Host keeps the first installation, which is
  // what the duplicate check then finds.
  ForgetPreviousBoot();

  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);
  // Takes the line number from the driver's source, so edits that move the assertion do not break
  // the expected text.
  unsigned Line = LineOf(kDriver, "ASSERT_PROTOCOL_ALREADY_INSTALLED(");
  EXPECT_EQ(CaptureSerialPort::State().Bytes,
            AssertLine(kDriver, Line, "&gZelmoPerformanceMeasurementProtocolGuid already installed in database"));
  // The trace must hold the breakpoint and nothing else, and the load still succeeds after it.
  EXPECT_EQ(Board.Trace(), (std::vector<Sim::Access>{Sim::Breakpoint()}));
  auto Handles = Host.HandlesWith(gZelmoPerformanceMeasurementProtocolGuid);
  ASSERT_EQ(Handles.size(), 2u);
  EXPECT_NE(Handles[0], Handles[1]);
}

TEST_F(Protocol, AssertionsOffSkipTheDuplicateLookup) {
  // 0x1E has bit 0 clear, the bit that enables assertions in EDK II's debug property mask.
  gPcd.PcdDebugPropertyMask = 0x1E;
  ASSERT_NE(Load(), nullptr);
  ForgetPreviousBoot();
  std::size_t Before = Host.CallCount(Sim::Service::LocateProtocol);
  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);
  EXPECT_EQ(Host.CallCount(Sim::Service::LocateProtocol), Before) << "no lookup at all";
  EXPECT_EQ(InstalledCopies(Host), 2u);
  EXPECT_EQ(CaptureSerialPort::State().Bytes, "");
  EXPECT_TRUE(Board.Trace().empty());
}

TEST_F(Protocol, DuplicateCheckTakesAWarningAsPresence) {
  // Nothing is installed yet; only the forced status suggests a duplicate. A warning lacks the
  // high bit that EFI_ERROR tests, so it counts as success and the assertion fires, yet the driver
  // still installs its single copy.
  Host.FailNext(Sim::Service::LocateProtocol, EFI_WARN_STALE_DATA);
  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);
  EXPECT_NE(CaptureSerialPort::State().Bytes.find("already installed in database"), std::string::npos);
  EXPECT_EQ(InstalledCopies(Host), 1u);
}

}  // namespace
