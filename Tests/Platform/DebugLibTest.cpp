/*
 * Checks the assertion and debug-print macros through two observable effects: the text that
 * reaches a captured serial port, and the stops that a simulated board records in its trace. A
 * test adjusts the global gPcd settings, triggers a macro or DebugAssert, then compares text and
 * trace. The settings are read during the call, so they have to be in place before it. Two
 * parameterized suites run one body over a table of settings.
 */
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

#include <gtest/gtest.h>

#include "CaptureSerialPort.h"
#include "PcdFixture.h"
#include "RowName.h"
#include "Simulator/Board.h"
#include "SourceLines.h"

namespace {

// Serves both as the file name expected in assertion lines and as the file in which LineOf
// searches for a marker, so it must change if the file moves.
const std::string kThisFile = "Tests/Platform/DebugLibTest.cpp";

class DebugLib : public ::testing::Test {
 protected:
  // The capture is static and outlives a test, so each new fixture empties it. This body runs
  // after Pcd and Board are constructed, which also drops anything printed during their
  // construction.
  DebugLib() { CaptureSerialPort::Reset(); }
  PcdGuard Pcd;
  Sim::Board Board;
  const std::string &Serial() { return CaptureSerialPort::State().Bytes; }
};

TEST_F(DebugLib, AssertionLineNamesTheRepositoryRelativeFile) {
  ASSERT(1 + 1 == 3);  // line: failing assert
  // The marker is joined from two pieces so that its full text stands only in the comment on the
  // asserting line. As a single literal it would occur here as well and make the search ambiguous.
  EXPECT_EQ(Serial(), AssertLine(kThisFile, LineOf(kThisFile, std::string("line: ") + "failing assert"), "1 + 1 == 3"));
  EXPECT_EQ(Board.Trace(), (std::vector<Sim::Access>{Sim::Breakpoint()}));
}

struct PROPERTY_MASK_ROW {
  const char *Name;
  UINT8 Mask;
  // Expected trace in order; an empty list means that DebugAssert prints its line and returns
  // without stopping.
  std::vector<Sim::Access> Stops;
};

// Bit 0x10 selects the breakpoint and bit 0x20 the dead loop. 0x31 is 0x20 + 0x10 + 0x01, so both
// are requested and only the breakpoint may appear; 0x21 leaves the dead loop alone.
std::vector<PROPERTY_MASK_ROW> PropertyMaskRows() {
  return {
      {"shipped", 0x1F, {Sim::Breakpoint()}},
      {"breakpoint alone", 0x11, {Sim::Breakpoint()}},
      {"breakpoint is tested first", 0x31, {Sim::Breakpoint()}},
      {"dead loop", 0x21, {Sim::DeadLoop()}},
      {"returns and goes on", 0x01, {}},
      {"print bits stop nothing", 0x0F, {}},
  };
}

class PropertyMask : public DebugLib, public ::testing::WithParamInterface<PROPERTY_MASK_ROW> {};

TEST_P(PropertyMask, SelectsWhatFollowsTheLine) {
  const PROPERTY_MASK_ROW &Case = GetParam();
  gPcd.PcdDebugPropertyMask = Case.Mask;
  CaptureSerialPort::Reset();
  Board.ClearTrace();
  // Calling the function instead of the macro fixes file, line and text, so the expected output
  // needs no line lookup. The dead-loop row relies on the simulated loop returning control to the
  // checks below.
  DebugAssert("File.c", 7, "Text");
  EXPECT_EQ(Serial(), "ASSERT File.c(7): Text\r\n");
  EXPECT_EQ(Board.Trace(), Case.Stops);
}

INSTANTIATE_TEST_SUITE_P(Rows, PropertyMask, ::testing::ValuesIn(PropertyMaskRows()), RowName());

TEST_F(DebugLib, AssertionsOffDoNotEvaluateTheExpression) {
  // 0x1E is 0x1F without bit 0, the bit that enables assertions. The breakpoint bit stays set, so
  // an assertion that ran anyway would show up in the trace.
  gPcd.PcdDebugPropertyMask = 0x1E;
  int Evaluations = 0;
  ASSERT(++Evaluations == 0);
  // The extra parentheses keep the comma expression a single macro argument.
  ASSERT_EFI_ERROR((++Evaluations, RETURN_DEVICE_ERROR));
  ASSERT_NOT_NULL((++Evaluations, static_cast<VOID *>(nullptr)));
  EXPECT_EQ(Evaluations, 0);
  EXPECT_EQ(Serial(), "");
  EXPECT_TRUE(Board.Trace().empty());
}

TEST_F(DebugLib, AssertEfiErrorActsOnErrorsOnly) {
  // A warning is nonzero but lacks the error bit, so this catches a macro that merely compares
  // with success.
  RETURN_STATUS Status = RETURN_WARN_STALE_DATA;
  ASSERT_EFI_ERROR(Status);
  Status = RETURN_SUCCESS;
  ASSERT_EFI_ERROR(Status);
  EXPECT_EQ(Serial(), "");

  Status = RETURN_DEVICE_ERROR;
  ASSERT_EFI_ERROR(Status);  // line: device error
  // Equality with the assertion line alone also shows that the message naming the status was
  // filtered out here.
  EXPECT_EQ(Serial(),
            AssertLine(kThisFile, LineOf(kThisFile, std::string("line: ") + "device error"), "!EFI_ERROR (Status)"));
  EXPECT_EQ(Board.Count(Sim::Op::Breakpoint), 1u);
}

const std::string kDeviceErrorMessage = "\r\nASSERT_EFI_ERROR (Status = Device Error)\r\n";
// The status message needs bit 0x02 in Mask and DEBUG_ERROR in both Fixed and Runtime. Each
// unprinted row removes one of these: 0x1D, for example, is 0x1F without 0x02.
struct ASSERT_EFI_ERROR_MESSAGE_ROW {
  const char *Name;
  UINT8 Mask;
  UINT32 Fixed;
  UINT32 Runtime;
  bool Printed;
};

std::vector<ASSERT_EFI_ERROR_MESSAGE_ROW> AssertEfiErrorMessageRows() {
  return {
      {"shipped: run-time level 0", 0x1F, 0xFFFFFFFF, 0, false},
      {"run-time level admits errors", 0x1F, 0xFFFFFFFF, DEBUG_ERROR, true},
      {"printing disabled", 0x1D, 0xFFFFFFFF, DEBUG_ERROR, false},
      {"fixed level excludes errors", 0x1F, DEBUG_INFO, 0xFFFFFFFF, false},
      {"run-time level of another class", 0x1F, 0xFFFFFFFF, DEBUG_INFO, false},
  };
}

class AssertEfiErrorMessage : public DebugLib, public ::testing::WithParamInterface<ASSERT_EFI_ERROR_MESSAGE_ROW> {};

TEST_P(AssertEfiErrorMessage, FollowsTheDebugFilters) {
  const ASSERT_EFI_ERROR_MESSAGE_ROW &Case = GetParam();
  gPcd.PcdDebugPropertyMask = Case.Mask;
  gPcd.PcdFixedDebugPrintErrorLevel = Case.Fixed;
  gPcd.PcdDebugPrintErrorLevel = Case.Runtime;
  CaptureSerialPort::Reset();
  RETURN_STATUS Status = RETURN_DEVICE_ERROR;
  ASSERT_EFI_ERROR(Status);
  const std::string &Out = Serial();
  // Only the prefix is compared because the assertion line follows it. The filters govern the
  // message alone, so the last check expects that line in every row.
  bool StartsWithMessage = Out.compare(0, kDeviceErrorMessage.size(), kDeviceErrorMessage) == 0;
  EXPECT_EQ(StartsWithMessage, Case.Printed) << Out;
  EXPECT_NE(Out.find("): !EFI_ERROR (Status)\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, AssertEfiErrorMessage, ::testing::ValuesIn(AssertEfiErrorMessageRows()), RowName());

// A status argument read again for the message could name another status than the one tested,
// and repeat whatever the call does.
TEST_F(DebugLib, AssertEfiErrorEvaluatesItsStatusOnceWhenTheMessagePrints) {
  gPcd.PcdDebugPrintErrorLevel = DEBUG_ERROR;
  const RETURN_STATUS Answers[] = {RETURN_DEVICE_ERROR, RETURN_SUCCESS};
  unsigned Calls = 0;
  // A second read would return success and raise Calls to 2, so both the count and the printed
  // name reveal it.
  auto NextStatus = [&] { return Answers[Calls++ % 2]; };
  ASSERT_EFI_ERROR(NextStatus());  // line: status with a side effect
  EXPECT_EQ(Calls, 1u);
  EXPECT_EQ(Serial(), "\r\nASSERT_EFI_ERROR (Status = Device Error)\r\n" +
                          AssertLine(kThisFile, LineOf(kThisFile, std::string("line: ") + "status with a side effect"),
                                     "!EFI_ERROR (NextStatus())"));
}

// The settings build on each other. The run-time level drops the info message, then the fixed
// level drops a warning that the run-time level still admits, and finally mask 0x1D drops an error
// that both levels admit.
TEST_F(DebugLib, DebugMessagesPassThreeFilters) {
  gPcd.PcdDebugPrintErrorLevel = DEBUG_ERROR | DEBUG_WARN;
  DEBUG((DEBUG_WARN, "warn %d\n", 1));
  DEBUG((DEBUG_INFO, "info %d\n", 2));
  gPcd.PcdFixedDebugPrintErrorLevel = DEBUG_ERROR;
  DEBUG((DEBUG_WARN, "filtered %d\n", 3));
  gPcd.PcdDebugPropertyMask = 0x1D;
  DEBUG((DEBUG_ERROR, "printing off %d\n", 4));
  EXPECT_EQ(Serial(), "warn 1\r\n");
}

// The prefix takes 15 characters, so 240 of the 300 x characters fit and the closing CR LF is
// lost.
TEST_F(DebugLib, LongAssertionLineIsCutAt255Characters) {
  std::string Description(300, 'x');
  DebugAssert("F.c", 1, Description.c_str());
  EXPECT_EQ(Serial().size(), 255u);
  EXPECT_EQ(Serial(), ("ASSERT F.c(1): " + Description).substr(0, 255));
}

}  // namespace
