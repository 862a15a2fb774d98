// The protocol members under arbitrary This, Handle, Token, Module and TimeStamp values: every
// value reaches the recorder unchanged, none is followed. Pointers include addresses in a page the
// process may not touch and non-canonical values, so a single dereference stops the fuzzer.
#include <Library/PcdLib.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>

#include <sys/mman.h>

#include <optional>
#include <string>
#include <vector>

#include "CaptureSerialPort.h"
#include "DriverBoot.h"
#include "FuzzInput.h"
#include "PcdFixture.h"
#include "Simulator/Board.h"
#include "Simulator/PerformanceRecorder.h"

namespace {

using Fuzz::Require;
using Sim::Mark;
using Sim::PerformanceRecorder;

std::uint8_t *Forbidden() {
  static std::uint8_t *Page = [] {
    void *Mapping = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Mapping == MAP_FAILED) {
      Fuzz::Fail("a page to forbid");
    }
    return static_cast<std::uint8_t *>(Mapping);
  }();
  return Page;
}

// Any value a caller could pass as a pointer; only the last kind could be read safely.
const void *Pointer(Fuzz::Input &In, std::vector<std::string> &Texts) {
  std::uint8_t Kind = In.Byte();
  std::uint64_t Value = In.U64();
  switch (Kind % 5) {
    case 0:
      return nullptr;
    case 1:
      return Forbidden() + Value % 4096;
    case 2:  // bits 63:47 disagree
      return reinterpret_cast<const void *>((Value & 0x00007FFFFFFFFFFFULL) | 0x0000800000000000ULL);
    case 3:
      return reinterpret_cast<const void *>(Value);
    default:
      Texts.push_back(In.Text());
      return Texts.back().c_str();
  }
}

EFI_STATUS StatusFrom(Fuzz::Input &In) {
  std::uint8_t Kind = In.Byte();
  return Kind % 3 == 0 ? EFI_SUCCESS : Kind % 3 == 1 ? ENCODE_ERROR(In.Byte() % 40) : In.U64();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  Fuzz::Input In(Data, Size);
  PcdGuard Pcd;
  gPcd.PcdPerformanceLibraryPropertyMask = In.Byte();
  const bool Enabled = (gPcd.PcdPerformanceLibraryPropertyMask & 0x01) != 0;
  const std::uint8_t Recorders = In.Byte();
  const unsigned RecorderFrom = In.Byte() % 8;  // the call before which the firmware installs it
  const EFI_STATUS Answer = StatusFrom(In);

  FreshBoot Boot;
  CaptureSerialPort::Reset();
  {
    Sim::Board Board;
    Sim::Firmware Host;
    Require(LoadDriver(Host) == EFI_SUCCESS, "the driver loads");
    PERFORMANCE_MEASUREMENT_PROTOCOL *Interface = LocatedProtocol(Host);
    Require(Interface != nullptr, "the protocol is installed");

    std::optional<PerformanceRecorder> Extended;
    std::optional<PerformanceRecorder> Basic;
    std::vector<Mark> Expected;
    std::vector<std::string> Texts;
    Texts.reserve(64);
    for (unsigned Call = 0; Call < 12 && !In.Empty(); Call++) {
      if (Call == RecorderFrom) {
        if ((Recorders & 1) != 0) {
          Extended.emplace(Host, PerformanceRecorder::Flavor::Extended);
          Extended->Answer(Answer);
        }
        if ((Recorders & 2) != 0) {
          Basic.emplace(Host, PerformanceRecorder::Flavor::Basic);
          Basic->Answer(Answer);
        }
      }
      const std::uint8_t Member = In.Byte();
      auto *This = static_cast<PERFORMANCE_MEASUREMENT_PROTOCOL *>(const_cast<void *>(Pointer(In, Texts)));
      if (Member % 3 == 0) {
        Require(Interface->GetVersion(This) == 0x01000000, "the version for any This");
        continue;
      }
      const void *Handle = Pointer(In, Texts);
      auto *Token = static_cast<const CHAR8 *>(Pointer(In, Texts));
      auto *Module = static_cast<const CHAR8 *>(Pointer(In, Texts));
      const UINT64 TimeStamp = In.U64();
      const Mark::Kind Kind = Member % 3 == 1 ? Mark::Kind::Start : Mark::Kind::End;
      if (Kind == Mark::Kind::Start) {
        Interface->StartMeasurement(This, Handle, Token, Module, TimeStamp);
      } else {
        Interface->EndMeasurement(This, Handle, Token, Module, TimeStamp);
      }
      if (Enabled && (Extended || Basic)) {
        Expected.push_back({Kind, Extended.has_value(), Handle, Token, Module, TimeStamp, 0});
      }
    }

    // The extended recorder wins when both are there; the basic one then hears nothing.
    const std::vector<Mark> None;
    const std::vector<Mark> &Extendeds = Extended ? Extended->Marks() : None;
    const std::vector<Mark> &Basics = Basic ? Basic->Marks() : None;
    Require((Extended ? Extendeds : Basics) == Expected, "every enabled mark forwarded once, unchanged, in order");
    Require(!Extended || Basics.empty(), "one recorder serves all marks");
    Require(CaptureSerialPort::State().Bytes.empty(), "no assertion on any mark");
  }
  return 0;
}
