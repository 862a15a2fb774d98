// The recorder's members under any order of starts and ends, with any handles, time stamps and
// text, on a log of a small capacity so that it fills. The oracle is a model of its own: a list of
// records kept by the matching rule, with the text cut as the recorder must cut it. Each caller
// text lies in the last 32 readable bytes before a page the process may not touch, so a read past
// those 32 bytes stops the fuzzer; AddressSanitizer stops a write outside the log.
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Performance.h>

#include <sys/mman.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Feature/ZelmoPerformanceRecorderDxe/RecorderLog.h"
#include "Feature/ZelmoPerformanceRecorderDxe/ZelmoPerformanceRecorderDxe.h"
#include "FuzzInput.h"
#include "PcdFixture.h"
#include "Simulator/Board.h"
#include "Simulator/Firmware.h"

namespace {

using Fuzz::Require;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kSlots = 3;

// Slot i: the 32 bytes that end page 2i, then the forbidden page 2i + 1.
CHAR8 *Slot(std::size_t Index) {
  static std::uint8_t *Pages = [] {
    void *Mapping = mmap(nullptr, 2 * kSlots * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Mapping == MAP_FAILED) {
      Fuzz::Fail("pages for the caller's text");
    }
    auto *Bytes = static_cast<std::uint8_t *>(Mapping);
    for (std::size_t Slot = 0; Slot < kSlots; Slot++) {
      if (mprotect(Bytes + (2 * Slot + 1) * kPage, kPage, PROT_NONE) != 0) {
        Fuzz::Fail("a page to forbid");
      }
    }
    return Bytes;
  }();
  return reinterpret_cast<CHAR8 *>(Pages + (2 * Index + 1) * kPage - PERFORMANCE_STRING_SIZE);
}

using STORED = std::array<CHAR8, PERFORMANCE_STRING_SIZE>;

// The model's own cut: at most 31 characters, NUL-filled.
STORED Stored(const CHAR8 *Text) {
  STORED Result{};
  for (std::size_t Index = 0; Text != nullptr && Index < PERFORMANCE_STRING_SIZE - 1 && Text[Index] != '\0'; Index++) {
    Result[Index] = Text[Index];
  }
  return Result;
}

struct MODEL_RECORD {
  UINT64 Handle;
  STORED Token;
  STORED Module;
  UINT64 Start;
  UINT64 End;
  UINT32 Identifier;
  bool Ended;
};

// NULL, or one of the slots filled with 32 bytes of the input (NUL anywhere, or nowhere).
const CHAR8 *TextFrom(Fuzz::Input &In, std::size_t Slot, std::array<STORED, kSlots> &Written) {
  const std::uint8_t Kind = In.Byte();
  if (Kind % 4 == 0) {
    return nullptr;
  }
  CHAR8 *Text = ::Slot(Slot);
  for (std::size_t Index = 0; Index < PERFORMANCE_STRING_SIZE; Index++) {
    // Short texts often, so that the same text comes back and ends find their starts.
    Text[Index] =
        static_cast<CHAR8>(Kind % 4 == 1 && Index >= Kind / 4 % 4 ? 0 : In.Byte() % (Kind % 4 == 2 ? 3 : 256));
    Written[Slot][Index] = Text[Index];
  }
  return Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  Fuzz::Input In(Data, Size);
  PcdGuard Values;
  RecorderLogForget();
  gPcd.PcdPerformanceRecorderLogCapacity = 1 + In.Byte() % 16;
  const UINTN Capacity = gPcd.PcdPerformanceRecorderLogCapacity;
  // A log of more than two records keeps two back for the boot option's load and start, which no
  // caller's mark may take: marks fill it two short.
  const UINTN MarkRoom = Capacity > 2 ? Capacity - 2 : Capacity;
  Sim::Board Board;
  // A loaded recorder's firmware: the members leave its TPL alone and turn the board's processor's
  // interrupts off and on again.
  Sim::Firmware Host;
  gBS = Host.BootServices();
  UINT64 Counter = In.U64();
  const UINT64 Step = In.Byte();
  Board.SetTimeStampCounter(Counter, Step);

  std::vector<MODEL_RECORD> Model;
  UINT64 Dropped = 0;
  UINT64 Unmatched = 0;
  for (unsigned Call = 0; Call < 64 && !In.Empty(); Call++) {
    const std::uint8_t Operation = In.Byte();
    const bool Start = Operation % 2 == 0;
    const bool Extended = Operation / 2 % 2 == 0;
    // Few distinct handles and identifiers, so that matches are common.
    const UINT64 Handle = Operation / 4 % 4 == 3 ? In.U64() : Operation / 4 % 4;
    const UINT32 Identifier = Extended ? (Operation / 16 % 4 == 3 ? In.U32() : Operation / 16 % 4) : 0;
    std::array<STORED, kSlots> Written{};
    const CHAR8 *Token = TextFrom(In, 0, Written);
    const CHAR8 *Module = In.Byte() % 4 == 0 ? Token : TextFrom(In, 1, Written);
    const UINT64 Given = In.Byte() % 2 == 0 ? 0 : In.U64();
    const auto *HandlePointer = reinterpret_cast<const VOID *>(Handle);

    // The recorder's own records take the identifiers 0x5A52xxxx: a caller's start of one is
    // refused before anything else, and no end of a caller's finds one.
    const bool Reserved = (Identifier & 0xFFFF0000u) == 0x5A520000u;
    // A start that a full log refuses reads no counter: it claims no slot to stamp.
    const bool Refused = Start && !Reserved && Model.size() >= MarkRoom;
    const UINT64 Time = Given != 0 ? Given : Counter;
    // Readers take an end stamp of 0 as "never ended": the recorder stores an end at counter 0 as 1.
    const UINT64 EndTime = Time != 0 ? Time : 1;
    if (Given == 0 && !Refused && !(Start && Reserved)) {
      Counter += Step;
    }
    EFI_STATUS Expected = EFI_SUCCESS;
    if (Start && Reserved) {
      Expected = EFI_INVALID_PARAMETER;
    } else if (Start) {
      if (Refused) {
        Dropped++;
        Expected = EFI_OUT_OF_RESOURCES;
      } else {
        Model.push_back({Handle, Stored(Token), Stored(Module), Time, 0, Identifier, false});
      }
    } else {
      const STORED WantToken = Stored(Token);
      const STORED WantModule = Stored(Module);
      Expected = EFI_NOT_FOUND;
      for (std::size_t Index = Model.size(); Index-- > 0;) {
        MODEL_RECORD &Record = Model[Index];
        if (!Record.Ended && Record.Handle == Handle && Record.Identifier == Identifier && Record.Token == WantToken &&
            Record.Module == WantModule) {
          Record.End = EndTime;
          Record.Ended = true;
          Expected = EFI_SUCCESS;
          break;
        }
      }
      Unmatched += Expected == EFI_NOT_FOUND;
    }

    EFI_STATUS Status;
    if (Extended) {
      Status = Start ? RecorderLogStart(HandlePointer, Token, Module, Given, Identifier)
                     : RecorderLogEnd(HandlePointer, Token, Module, Given, Identifier);
    } else {
      Status = Start ? PerformanceRecorderStartGauge(HandlePointer, Token, Module, Given)
                     : PerformanceRecorderEndGauge(HandlePointer, Token, Module, Given);
    }
    Require(Status == Expected, "each mark answers as the matching rule and the capacity say",
            "call " + std::to_string(Call) + ": " + std::to_string(Status) + " for " + std::to_string(Expected));
    for (std::size_t Slot = 0; Slot < kSlots; Slot++) {
      Require(
          std::memcmp(::Slot(Slot), Written[Slot].data(), PERFORMANCE_STRING_SIZE) == 0 || Written[Slot] == STORED{},
          "the caller's text is never written");
    }
  }

  Require(RecorderLogCount() == Model.size(), "one record per accepted start");
  Require(RecorderLogDroppedMarks() == Dropped, "every refused start counted");
  Require(RecorderLogUnmatchedEnds() == Unmatched, "every unmatched end counted");
  for (std::size_t Key = 0; Key < Model.size(); Key++) {
    VOID *Entry = nullptr;
    Require(PerformanceRecorderGetGaugeEx(Key, &Entry) == EFI_SUCCESS && Entry != nullptr, "every key below the count");
    const auto &Record = *static_cast<const GAUGE_DATA_ENTRY_EX *>(Entry);
    const MODEL_RECORD &Want = Model[Key];
    Require(Record.Handle == Want.Handle && Record.Identifier == Want.Identifier, "handle and identifier as given",
            "key " + std::to_string(Key));
    Require(std::memcmp(Record.Token, Want.Token.data(), PERFORMANCE_STRING_SIZE) == 0 &&
                std::memcmp(Record.Module, Want.Module.data(), PERFORMANCE_STRING_SIZE) == 0,
            "text cut at 31 characters and NUL-filled", "key " + std::to_string(Key));
    Require(Record.StartTimeStamp == Want.Start && Record.EndTimeStamp == Want.End,
            "time stamps as given, or the counter for 0; the end of the region the matching rule picks",
            "key " + std::to_string(Key));
    VOID *Basic = nullptr;
    Require(PerformanceRecorderGetGauge(Key, &Basic) == EFI_SUCCESS && Basic == Entry, "one record, both protocols");
  }
  VOID *Entry = nullptr;
  Require(PerformanceRecorderGetGaugeEx(Model.size(), &Entry) == EFI_NOT_FOUND && Entry == nullptr,
          "no record at the count");
  Require(PerformanceRecorderGetGauge(~UINTN{0}, &Entry) == EFI_NOT_FOUND, "no record far past the count");
  Require(PerformanceRecorderGetGaugeEx(0, nullptr) == EFI_INVALID_PARAMETER, "a NULL entry refused");
  Require(Board.InterruptFlag() && Host.CurrentTpl() == TPL_APPLICATION && Host.TplFaults() == 0,
          "every mark gives the interrupt flag and the TPL back as it found them");
  RecorderLogForget();
  gBS = nullptr;
  return 0;
}
