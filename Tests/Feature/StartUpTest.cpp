// The image's start-up: revision check, constructors in order with each status asserted, no
// unload handler as shipped, then the module entry.
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "CaptureSerialPort.h"
#include "DriverBoot.h"
#include "PcdFixture.h"
#include "RowName.h"
#include "Simulator/Board.h"
#include "SourceLines.h"

namespace {

// These paths do two jobs: LineOf searches the source file for a statement, and AssertLine puts
// the same path into the expected output. A path must therefore match, character for character,
// the file name that the image prints in its assertion lines.
const std::string kDescription = "Feature/ZelmoPerformanceMeasurementDxe/ModuleDescription.cpp";
const std::string kTableLib = "Platform/Library/UefiBootServicesTableLib/UefiBootServicesTableLib.cpp";
const std::string kRuntimeLib = "Platform/Library/UefiRuntimeServicesTableLib/UefiRuntimeServicesTableLib.cpp";

// Every test gets its own boot state, settings guard, board and firmware. The members are built
// before the constructor body runs, so the serial capture is emptied last and holds nothing from
// setting up the fixture. Tests change gPcd, the capture state or Host first and load the driver
// afterwards, since the load is what reads them.
class StartUp : public ::testing::Test {
 protected:
  StartUp() { CaptureSerialPort::Reset(); }

  FreshBoot Boot;
  PcdGuard Pcd;
  Sim::Board Board;
  Sim::Firmware Host;
};

// With nothing set to fail, the load must leave no output and an empty board trace, so a stray
// assertion shows up here even if the status is still success.
TEST_F(StartUp, ShippedLoadBringsUpTheSerialPortFirstAndInstallsTheProtocol) {
  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);
  EXPECT_EQ(CaptureSerialPort::State().InitializeCalls, 1u);
  EXPECT_EQ(gST, Host.SystemTable());
  EXPECT_EQ(gBS, Host.BootServices());
  EXPECT_EQ(gRT, Host.RuntimeServices());
  EXPECT_NE(gImageHandle, nullptr);
  EXPECT_EQ(InstalledCopies(Host), 1u);
  EXPECT_EQ(CaptureSerialPort::State().Bytes, "") << "a clean load says nothing";
  EXPECT_TRUE(Board.Trace().empty());
}

// The order cannot be seen once the load is over, because the globals are set by then. The capture
// notes it at the moment the port is initialized, and the test reads that note afterwards.
TEST_F(StartUp, SerialPortRunsBeforeTheTableGlobalsAreSet) {
  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);
  EXPECT_TRUE(CaptureSerialPort::State().TablesUnsetAtInitialize);
}

// The simulated breakpoint is recorded and execution goes on, which lets the test see both the
// assertion and everything that runs after it.
TEST_F(StartUp, FailingSerialPortIsReportedAndTheRestStillRuns) {
  CaptureSerialPort::State().InitializeStatus = RETURN_DEVICE_ERROR;
  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);
  // LineOf finds the constructor call, and the status is asserted on the line below it, hence the
  // added 1. Moving the two statements apart in the source breaks this expectation.
  unsigned Line = LineOf(kDescription, "Status = BaseDebugLibSerialPortConstructor();") + 1;
  EXPECT_EQ(CaptureSerialPort::State().Bytes, AssertLine(kDescription, Line, "!EFI_ERROR (Status)"));
  EXPECT_EQ(Board.Trace(), (std::vector<Sim::Access>{Sim::Breakpoint()}));
  EXPECT_EQ(gBS, Host.BootServices());
  EXPECT_EQ(gRT, Host.RuntimeServices());
  EXPECT_EQ(InstalledCopies(Host), 1u);
}

// The port refuses its bytes as well as failing to initialize, so the breakpoint is the one
// remaining sign of the failed assertion.
TEST_F(StartUp, DeadSerialPortLosesTheLineButNotTheBreakpointOrTheLoad) {
  CaptureSerialPort::State().InitializeStatus = RETURN_DEVICE_ERROR;
  CaptureSerialPort::State().AcceptWrites = false;
  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);
  EXPECT_EQ(CaptureSerialPort::State().Bytes, "");
  EXPECT_EQ(Board.Count(Sim::Op::Breakpoint), 1u);
  EXPECT_EQ(InstalledCopies(Host), 1u);
}

TEST_F(StartUp, FailingConstructorWithAssertionsOffIsSilent) {
  CaptureSerialPort::State().InitializeStatus = RETURN_DEVICE_ERROR;
  // 0x1E leaves bit 0 clear, which turns assertions off, but keeps 0x10, the breakpoint choice,
  // set. The empty trace thus shows that bit 0 alone is enough to prevent the stop.
  gPcd.PcdDebugPropertyMask = 0x1E;
  EXPECT_EQ(LoadDriver(Host), EFI_SUCCESS);
  EXPECT_EQ(CaptureSerialPort::State().Bytes, "");
  EXPECT_TRUE(Board.Trace().empty());
  EXPECT_EQ(InstalledCopies(Host), 1u);
}

// The entry point is called directly so that the image handle can be null, and the runtime
// services pointer is cleared beforehand. Each missing pointer costs one line and one breakpoint,
// but the protocol is still installed.
TEST_F(StartUp, TableConstructorsAssertMissingPointers) {
  Host.SystemTable()->RuntimeServices = nullptr;
  EFI_STATUS Status = _ModuleEntryPoint(nullptr, Host.SystemTable());
  EXPECT_EQ(Status, EFI_SUCCESS);
  // The whole output is compared, so the order counts too: the boot services library reports
  // before the runtime library. The conditions are spelled with NULL already expanded, as the
  // assertion macro prints them.
  EXPECT_EQ(CaptureSerialPort::State().Bytes,
            AssertLine(kTableLib, LineOf(kTableLib, "ASSERT_NOT_NULL(gImageHandle)"), "gImageHandle != ((void *) 0)") +
                AssertLine(kRuntimeLib, LineOf(kRuntimeLib, "ASSERT_NOT_NULL(gRT)"), "gRT != ((void *) 0)"));
  EXPECT_EQ(Board.Count(Sim::Op::Breakpoint), 2u);
  EXPECT_EQ(InstalledCopies(Host), 1u);
}

// The constructor is called on its own here, without the rest of the load. Without a system table
// there is nothing to take gBS from, so that case expects the gST line and the gBS line.
TEST_F(StartUp, BootServicesTableConstructorNamesEachMissingPointer) {
  const std::string Image =
      AssertLine(kTableLib, LineOf(kTableLib, "ASSERT_NOT_NULL(gImageHandle)"), "gImageHandle != ((void *) 0)");
  const std::string Table = AssertLine(kTableLib, LineOf(kTableLib, "ASSERT_NOT_NULL(gST)"), "gST != ((void *) 0)");
  const std::string Services = AssertLine(kTableLib, LineOf(kTableLib, "ASSERT_NOT_NULL(gBS)"), "gBS != ((void *) 0)");
  // Clearing the pointer in a copy leaves Host's own table whole for the LoadImage calls in the
  // rows below.
  EFI_SYSTEM_TABLE WithoutBootServices = *Host.SystemTable();
  WithoutBootServices.BootServices = nullptr;
  const struct {
    const char *Name;
    EFI_HANDLE Image;
    EFI_SYSTEM_TABLE *SystemTable;
    std::string Lines;
  } Cases[] = {
      {"no system table", Host.LoadImage(), nullptr, Table + Services},
      {"no boot services", Host.LoadImage(), &WithoutBootServices, Services},
      {"nothing at all", nullptr, nullptr, Image + Table + Services},
  };
  for (const auto &Case : Cases) {
    // The capture and the board are shared by all rows, so both are cleared before each call;
    // otherwise the lines and stops of earlier rows would be counted again.
    CaptureSerialPort::Reset();
    Board.ClearTrace();
    EXPECT_EQ(UefiBootServicesTableLibConstructor(Case.Image, Case.SystemTable), EFI_SUCCESS);
    EXPECT_EQ(CaptureSerialPort::State().Bytes, Case.Lines);
    // Each expected line ends in one line feed, so counting them gives the number of stops: the
    // last row has three lines and needs three breakpoints. The cast makes the signed result of
    // std::count comparable with the unsigned count.
    EXPECT_EQ(Board.Count(Sim::Op::Breakpoint), std::size_t(std::count(Case.Lines.begin(), Case.Lines.end(), '\n')))
        << "one stop per line, ";
  }
}

// Required becomes the driver's configured revision and Reported goes into the system table
// header; Expected is the status the load must return.
struct REVISION_CHECK_ROW {
  const char *Name;
  UINT32 Required;
  UINT32 Reported;
  EFI_STATUS Expected;
};

// The last row tells signed from unsigned comparison. As signed numbers 0x80000000 is negative and
// would be below 0x7FFFFFFF, so the firmware would be admitted; unsigned, it is larger and the
// load must be refused.
std::vector<REVISION_CHECK_ROW> RevisionCheckRows() {
  return {
      {"shipped: any firmware", 0, 0, EFI_SUCCESS},
      {"no requirement, highest revision", 0, 0xFFFFFFFF, EFI_SUCCESS},
      {"equal is enough", 0x0002001E, 0x0002001E, EFI_SUCCESS},
      {"newer firmware", 0x0002001E, 0x00020046, EFI_SUCCESS},
      {"older firmware", 0x00020046, 0x0002001E, EFI_INCOMPATIBLE_VERSION},
      {"unsigned compare", 0x80000000, 0x7FFFFFFF, EFI_INCOMPATIBLE_VERSION},
  };
}

class RevisionCheck : public StartUp, public ::testing::WithParamInterface<REVISION_CHECK_ROW> {};

// Both revisions are set before the load. Zero serial port initializations on a mismatch prove
// that the check comes ahead of the first constructor, not merely ahead of the installation.
TEST_P(RevisionCheck, AdmitsOnlyFirmwareAtTheRequiredRevision) {
  const REVISION_CHECK_ROW &Case = GetParam();
  Sim::Firmware Fresh;
  ForgetPreviousBoot();
  CaptureSerialPort::Reset();
  gPcd.UefiDriverRevision = Case.Required;
  Fresh.SystemTable()->Hdr.Revision = Case.Reported;
  EXPECT_EQ(LoadDriver(Fresh), Case.Expected);
  bool Loaded = Case.Expected == EFI_SUCCESS;
  EXPECT_EQ(CaptureSerialPort::State().InitializeCalls, Loaded ? 1u : 0u) << "no constructor runs on a mismatch";
  EXPECT_EQ(InstalledCopies(Fresh), Loaded ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, RevisionCheck, ::testing::ValuesIn(RevisionCheckRows()), RowName());

// The zero HandleProtocol count shows that the loaded image is not even looked up when no handler
// is configured.
TEST_F(StartUp, ShippedImageInstallsNoUnloadHandler) {
  EFI_HANDLE Image = Host.LoadImage();
  EXPECT_EQ(_ModuleEntryPoint(Image, Host.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(Host.LoadedImage(Image)->Unload, nullptr);
  EXPECT_EQ(Host.CallCount(Sim::Service::HandleProtocol), 0u);
}

TEST_F(StartUp, UnloadHandlerWhenConfigured) {
  gPcd.DriverUnloadImageCount = 1;
  EFI_HANDLE Image = Host.LoadImage();
  EXPECT_EQ(_ModuleEntryPoint(Image, Host.SystemTable()), EFI_SUCCESS);
  EFI_IMAGE_UNLOAD Unload = Host.LoadedImage(Image)->Unload;
  // A fatal assertion is needed here, because the next statement calls through the pointer.
  ASSERT_NE(Unload, nullptr);
  EXPECT_EQ(Unload(Image), EFI_SUCCESS);
}

TEST_F(StartUp, UnloadHandlerLookupFailureIsReportedAndTheLoadGoesOn) {
  gPcd.DriverUnloadImageCount = 1;
  Host.FailNext(Sim::Service::HandleProtocol, EFI_UNSUPPORTED);
  EFI_HANDLE Image = Host.LoadImage();
  EXPECT_EQ(_ModuleEntryPoint(Image, Host.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(Host.LoadedImage(Image)->Unload, nullptr);
  // Only the end of the assertion line is matched, so this test does not depend on the file and
  // line number in front of it.
  EXPECT_NE(CaptureSerialPort::State().Bytes.find("): !EFI_ERROR (Status)\r\n"), std::string::npos);
  EXPECT_EQ(InstalledCopies(Host), 1u);
}

// ENCODE_ERROR(0x1234) is not one of the named UEFI errors, so it would expose an entry point that
// maps failures to a known status. Each pass takes new firmware and forgets the previous boot, so
// no pass sees what an earlier one left.
TEST_F(StartUp, FailedInstallationIsReturnedUnchanged) {
  for (EFI_STATUS Failure : {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER, ENCODE_ERROR(0x1234)}) {
    Sim::Firmware Fresh;
    ForgetPreviousBoot();
    Fresh.FailNext(Sim::Service::InstallMultipleProtocolInterfaces, Failure);
    EXPECT_EQ(LoadDriver(Fresh), Failure);
    EXPECT_EQ(InstalledCopies(Fresh), 0u);
  }
}

}  // namespace
