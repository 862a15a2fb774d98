// Checks of the recorder's sampler: the bench prints the sampled offsets of a spin's image
// ("ZELMO-BENCH: sample 0xOFFSET COUNT MICROSECONDS", each sample for the whole periods since the
// one before it), and the image's lld-link map says which of them fall in the spin's function.
#include "Checks.h"
#include "JudgeText.h"

#include <cstdint>
#include <optional>

namespace ZelmoJudge {

namespace {

// The spin is 50 ms on the counter, and the scenarios run under -icount, where the counter, the
// Stall the bench's spin is calibrated from and the sampler's timer all follow the instructions:
// a loaded host changes none of them, and the samples give the spin within 10 %.
constexpr std::uint64_t kSpinUs = 50000;
constexpr std::uint64_t kShortestSpinUs = kSpinUs * 9 / 10;
constexpr std::uint64_t kLongestSpinUs = kSpinUs * 11 / 10;

struct RANGE {
  std::uint64_t Start = 0;
  std::uint64_t End = 0;
};

// The offsets of Function in the image of Map: from its address to the next symbol's in the code
// section (a page when it is the last), less the preferred load address.
std::optional<RANGE> FunctionRange(JUDGING &Judging, const std::filesystem::path &Map, std::string_view Function) {
  const std::optional<std::string> Text = ReadWholeFile(Map);
  if (!Text) {
    Judging.Fail("no map " + Map.string());
    return std::nullopt;
  }
  std::optional<std::uint64_t> Base;
  std::optional<std::uint64_t> Start;
  std::vector<std::uint64_t> Addresses;
  for (const std::string &Line : SplitLines(*Text, false)) {
    const std::vector<std::string> Fields = Words(Line);
    if (!Base && Line.find("Preferred load address is") != std::string::npos && !Fields.empty()) {
      Base = Unsigned(Fields.back(), 16);
    }
    // "0001:<offset> <name> <address> <object>": the code section's symbols (the section table's
    // line for .text has its length there instead, which is no hex number).
    if (Fields.size() < 3 || !Fields[0].starts_with("0001:")) {
      continue;
    }
    if (const std::optional<std::uint64_t> Address = Unsigned(Fields[2], 16)) {
      Addresses.push_back(*Address);
      if (Fields[1] == Function) {
        Start = *Address;
      }
    }
  }
  if (!Base || Addresses.empty()) {
    Judging.Fail(Map.string() + " has no load address or no code symbols");
    return std::nullopt;
  }
  if (!Start || *Start < *Base) {
    Judging.Fail(std::string(Function) + " is not in " + Map.string());
    return std::nullopt;
  }
  std::optional<std::uint64_t> End;
  for (const std::uint64_t Address : Addresses) {
    if (Address > *Start && (!End || Address < *End)) {
      End = Address;
    }
  }
  return RANGE{*Start - *Base, (End ? *End : *Start + 0x1000) - *Base};
}

void ExpectSpinInFunction(JUDGING &Judging, const std::filesystem::path &Map, std::string_view Function) {
  const std::optional<RANGE> Range = FunctionRange(Judging, Map, Function);
  if (!Range) {
    return;
  }
  Judging.Weighed();
  const std::regex Sample = Pattern("^ZELMO-BENCH: sample 0x([0-9A-F]+) ([0-9]+) ([0-9]+)$");
  std::uint64_t Count = 0;
  std::uint64_t Microseconds = 0;
  for (const std::string &Line : Judging.SerialLines()) {
    std::smatch Match;
    const std::string Bare = WithoutCr(Line);
    if (!std::regex_match(Bare, Match, Sample)) {
      continue;
    }
    const std::optional<std::uint64_t> Offset = Unsigned(Match.str(1), 16);
    const std::optional<std::uint64_t> Samples = Unsigned(Match.str(2));
    const std::optional<std::uint64_t> Time = Unsigned(Match.str(3));
    if (!Offset || !Samples || !Time) {
      Judging.Fail("a sample line out of range: " + Shown(Bare));
      continue;
    }
    if (*Offset >= Range->Start && *Offset < Range->End) {
      Count += *Samples;
      Microseconds += *Time;
    }
  }
  char Where[64];
  std::snprintf(Where, sizeof Where, "(0x%llX to 0x%llX)", static_cast<unsigned long long>(Range->Start),
                static_cast<unsigned long long>(Range->End));
  Judging.Note("spin: " + std::to_string(Count) + " samples in " + std::string(Function) + " " + Where + ", " +
               std::to_string(Microseconds) + " us");
  if (Microseconds < kShortestSpinUs || Microseconds > kLongestSpinUs) {
    Judging.Fail("the samples in " + std::string(Function) + " give " + std::to_string(Microseconds) + " us, not " +
                 std::to_string(kShortestSpinUs) + " to " + std::to_string(kLongestSpinUs) + " us of the 50 ms spin");
  }
}

}  // namespace

// The sample DXE driver's spin, in the firmware image's build: its map is the driver's, beside
// the image's folder.
void CheckSamplerSpinInSampleDxe(JUDGING &Judging) {
  if (Judging.Run.Firmware.empty()) {
    return Judging.Fail("no firmware image (--firmware) whose sample DXE driver's map to read");
  }
  ExpectSpinInFunction(
      Judging, Judging.Run.Firmware.parent_path().parent_path() / "Feature" / "ZelmoSampleDxe" / "ZelmoSampleDxe.map",
      "SampleDxeSpin");
}

// The bench's own spin: the bench is the volume's boot program, its map beside it.
void CheckSamplerSpinInBench(JUDGING &Judging) {
  for (const auto &[File, Path] : Judging.Run.Volume) {
    if (Path == "EFI/BOOT/BOOTX64.EFI") {
      return ExpectSpinInFunction(Judging, std::filesystem::path(File).replace_extension(".map"), "BenchSpin");
    }
  }
  Judging.Fail("no bench at EFI/BOOT/BOOTX64.EFI on the volume whose map to read");
}

}  // namespace ZelmoJudge
