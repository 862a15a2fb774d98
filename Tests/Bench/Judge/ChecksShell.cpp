// Checks of the shell sessions' consoles, read boot by boot: a boot the console does not hold
// fails, so that nothing is refused in a boot that never was.
#include "Checks.h"
#include "JudgeText.h"

#include <fstream>

namespace ZelmoJudge {

namespace {

const char *const kOptions[] = {"Zelmo performance recorder", "Zelmo performance measurement"};

// The report's table: the header and a row for each region of each sample, the first sample's
// outer region in the first row.
void ExpectReportInBoot(JUDGING &Judging, int Boot, std::initializer_list<SAMPLE> Samples) {
  const std::size_t Regions = Samples.size() * 4;
  ExpectInBoot(
      Judging, Boot,
      "^Boot timeline: " + std::to_string(Regions) + " regions, counter at [0-9.]+ MHz " + kFrequencySource + "$",
      "the report printed no table of " + std::to_string(Regions) + " regions");
  for (const SAMPLE &Sample : Samples) {
    for (std::string_view Token :
         {Sample.Outer, std::string_view("Stage5ms"), std::string_view("Stage10ms"), std::string_view("Stage20ms")}) {
      ExpectInBoot(
          Judging, Boot,
          "^ +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3} +" + std::string(Sample.Module) + " +" + std::string(Token) + " ",
          "the report lists no " + std::string(Token) + " of " + std::string(Sample.Module));
    }
  }
  const auto Lines = Judging.Boot(Boot);
  if (!Lines) {
    return;
  }
  const SAMPLE &First = *Samples.begin();
  std::string FirstRow;
  for (std::size_t Index = 0; Index < Lines->size(); Index++) {
    if ((*Lines)[Index].starts_with("Boot timeline: ")) {
      FirstRow = Index + 2 < Lines->size() ? (*Lines)[Index + 2] : std::string();
      break;
    }
  }
  if (!LineMatches(FirstRow, Pattern("^ +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3} +" + std::string(First.Module) + " +" +
                                     std::string(First.Outer) + " "))) {
    Judging.Fail("boot " + std::to_string(Boot) + ": the table does not start with " + std::string(First.Outer) +
                 " of " + std::string(First.Module) + ": " + Shown(FirstRow));
  }
}

// The session held Wanted shell boots, each starting at a shell banner.
void ExpectBoots(JUDGING &Judging, int Wanted, std::string_view Unit) {
  Judging.Weighed();
  if (Judging.Boots() != Wanted) {
    Judging.Fail(std::to_string(Judging.Boots()) + " " + std::string(Unit) + " instead of " + std::to_string(Wanted));
  }
}

// In shell boot Boot both protocols answer, and nothing in the session loaded an image by hand:
// the boot manager or the DXE dispatcher loaded them.
void ExpectInstalledBeforeShell(JUDGING &Judging, int Boot) {
  RefuseInBoot(Judging, Boot, "^Image '.*' loaded at", "an image was loaded by hand");
  ExpectInBoot(Judging, Boot, kRecorderHandle, "dh -p lists no handle with the recorder's protocol");
  ExpectInBoot(Judging, Boot, kMeasurementHandle, "dh -p lists no handle with the measurement protocol");
}

// The dump's last line names the image the breakpoint is in, "!!!! Find image based on IP(...)
// <PDB name> (ImageBase=..., EntryPoint=...) !!!!": a debugger takes the PDB's name and the load
// address from it, so both must be those of the second copy of the driver.
struct DUMP {
  std::uint64_t Ip = 0;
  std::string Pdb;
  std::uint64_t Base = 0;
  std::uint64_t Entry = 0;
};

std::optional<DUMP> ReadDump(JUDGING &Judging) {
  Judging.Weighed();
  std::string Find;
  for (const std::string &Line : Judging.ConsoleLines()) {
    if (Line.starts_with("!!!! Find image based on IP")) {
      Find = Line;
      break;
    }
  }
  std::smatch Match;
  if (!std::regex_match(Find, Match,
                        Pattern("^!!!! Find image based on IP\\(0x([0-9A-F]+)\\) (.*) \\(ImageBase=([0-9A-F]+), "
                                "EntryPoint=([0-9A-F]+)\\) !!!!$"))) {
    Judging.Fail("no complete 'Find image based on IP' line: " + Shown(Find));
    return std::nullopt;
  }
  DUMP Dump;
  Dump.Ip = Unsigned(Match.str(1), 16).value_or(0);
  Dump.Pdb = Match.str(2);
  if (!Dump.Pdb.empty() && Dump.Pdb.back() == ' ') {
    Dump.Pdb.pop_back();
  }
  Dump.Base = Unsigned(Match.str(3), 16).value_or(0);
  Dump.Entry = Unsigned(Match.str(4), 16).value_or(0);
  return Dump;
}

// A little-endian 32-bit field of an image file at a byte offset.
std::optional<std::uint32_t> PeField(const std::filesystem::path &File, std::uint64_t Offset) {
  std::ifstream Stream(File, std::ios::binary);
  unsigned char Bytes[4];
  if (!Stream.seekg(static_cast<std::streamoff>(Offset)) || !Stream.read(reinterpret_cast<char *>(Bytes), 4)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 |
                                    static_cast<std::uint32_t>(Bytes[3]) << 24);
}

}  // namespace

void CheckReportInShell(JUDGING &Judging) { ExpectReportInBoot(Judging, 1, {kClient}); }
// The regions the sample DXE driver marked during DXE, in the report's table.
void CheckDxeReportInShell(JUDGING &Judging) { ExpectReportInBoot(Judging, 1, {kDxe}); }
// The demo on the rebuilt image: the sample DXE driver's regions first, then the sample
// client's, which ran in the shell.
void CheckDemoReportInShell(JUDGING &Judging) { ExpectReportInBoot(Judging, 1, {kDxe, kClient}); }

void CheckAddedInBoot1(JUDGING &Judging) {
  ExpectInBoot(Judging, 1, "^bcfg: Add Driver0000 as 0$", "bcfg did not add the recorder as Driver0000");
  ExpectInBoot(Judging, 1, "^bcfg: Add Driver0001 as 1$", "bcfg did not add the driver as Driver0001");
}

// Nothing in boot 2's startup.nsh loads an image: what answers there, the boot manager loaded.
void CheckInstalledInBoot2(JUDGING &Judging) {
  ExpectInstalledBeforeShell(Judging, 2);
  for (const char *Option : kOptions) {
    ExpectInBoot(Judging, 2, std::string("^  Desc    - ") + Option + "$",
                 std::string("bcfg driver dump does not list \"") + Option + "\"");
  }
  ExpectInBoot(Judging, 2, "^SampleClient: PERFORMANCE_MEASUREMENT_PROTOCOL version 0x01000000$",
               "the sample client did not find the protocol");
  ExpectReportInBoot(Judging, 2, {kClient});
}

void CheckRemovedInBoot3(JUDGING &Judging) {
  ExpectBoots(Judging, 3, "boots");
  ExpectInBoot(Judging, 2, "^No options found\\.$", "bcfg driver rm left an option");
  RefuseInBoot(Judging, 3, kRecorderHandle, "the recorder's protocol is installed after bcfg driver rm");
  RefuseInBoot(Judging, 3, kMeasurementHandle, "the measurement protocol is installed after bcfg driver rm");
  for (const char *Option : kOptions) {
    RefuseInBoot(Judging, 3, std::string("^  Desc    - ") + Option + "$",
                 std::string("\"") + Option + "\" is still a driver option");
  }
}

void CheckDumpNamesImage(JUDGING &Judging) {
  std::filesystem::path Driver;
  for (const auto &[File, Path] : Judging.Run.Volume) {
    if (Path == "ZelmoPerformanceMeasurementDxe.efi") {
      Driver = File;
    }
  }
  if (Driver.empty()) {
    return Judging.Fail("no ZelmoPerformanceMeasurementDxe.efi at the volume's root");
  }
  const std::regex Loaded =
      Pattern("^Image 'FS0:\\\\ZelmoPerformanceMeasurementDxe.efi' loaded at ([0-9A-F]+) - Success$");
  const std::span<const std::string> Lines = Judging.ConsoleLines();
  std::size_t Loads = 0;
  std::optional<std::uint64_t> First;
  for (const std::string &Line : Lines) {
    std::smatch Match;
    if (std::regex_match(Line, Match, Loaded)) {
      Loads++;
      if (!First) {
        First = Unsigned(Match.str(1), 16);
      }
    }
  }
  if (Loads != 1) {
    Judging.Fail("not exactly one successful load of the driver");
  }
  if (!AnyLineMatches(Lines,
                      Pattern("^!!!! X64 Exception Type - 03\\(#BP - Breakpoint\\)  CPU Apic ID - [0-9A-F]* !!!!$"))) {
    Judging.Fail("no breakpoint exception in the dump");
  }
  const std::optional<DUMP> Dump = ReadDump(Judging);
  if (!Dump) {
    return;
  }
  const std::optional<std::uint32_t> Pe = PeField(Driver, 0x3C);
  const std::optional<std::uint32_t> EntryPoint = Pe ? PeField(Driver, *Pe + 0x28ull) : std::nullopt;
  const std::optional<std::uint32_t> SizeOfImage = Pe ? PeField(Driver, *Pe + 0x50ull) : std::nullopt;
  if (!EntryPoint || !SizeOfImage) {
    return Judging.Fail("cannot read the entry point and size of " + Driver.string());
  }
  if (Dump->Entry - Dump->Base != *EntryPoint) {
    Judging.Fail("the dump's entry point is not the driver's (offset " +
                 std::to_string(static_cast<std::int64_t>(Dump->Entry - Dump->Base)) + " from the base)");
  }
  if (Dump->Ip < Dump->Base || Dump->Ip >= Dump->Base + *SizeOfImage) {
    Judging.Fail("the breakpoint's address lies outside the driver's image");
  }
  if (First && Dump->Base == *First) {
    Judging.Fail("the dump names the first copy, not the second");
  }
}

// The PDB is named by its file name alone, which a debugger looks up beside the image.
void CheckDumpNamesPdb(JUDGING &Judging) {
  const std::optional<DUMP> Dump = ReadDump(Judging);
  if (Dump && Dump->Pdb != "ZelmoPerformanceMeasurementDxe.pdb") {
    Judging.Fail("the dump names " + Shown(Dump->Pdb) + " instead of ZelmoPerformanceMeasurementDxe.pdb");
  }
}

// A firmware image with the drivers in its volume: the DXE dispatcher installed the protocols,
// since nothing in the session loads an image.
void CheckDispatchedBeforeShell(JUDGING &Judging) { ExpectInstalledBeforeShell(Judging, 1); }

void CheckNoRecorderInShell(JUDGING &Judging) {
  ExpectBoots(Judging, 1, "shell banners");
  RefuseInBoot(Judging, 1, "^Image '.*' loaded at", "an image was loaded by hand");
  ExpectInBoot(Judging, 1, kMeasurementHandle, "dh -p lists no handle with the measurement protocol");
  RefuseInBoot(Judging, 1, kRecorderHandle, "dh -p lists a handle with the recorder's protocol");
  ExpectInBoot(Judging, 1, "^ZelmoReport: no performance protocol in this firmware;$",
               "the report did not say that the firmware has no performance protocol");
}

// The session on the rebuilt image (the logs' folder) and on Debian's (compare/) show the same
// console once the lines that name our protocols or images are out, and only the rebuilt image
// has them.
void CheckSameBootButOurs(JUDGING &Judging) {
  const std::optional<std::string> Theirs = Judging.File("compare/console.txt");
  if (!Theirs) {
    return Judging.Fail("no console of the session on the compared image");
  }
  Judging.Weighed();
  const std::regex Ours = Pattern("C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B|6F0E3D7A-2B91-4C55-9D3E-8A47C21B5F06|Zelmo");
  auto Without = [&Ours](std::span<const std::string> Lines) {
    std::vector<std::string> Kept;
    for (const std::string &Line : Lines) {
      if (!LineMatches(Line, Ours)) {
        Kept.push_back(Line);
      }
    }
    return Kept;
  };
  const std::span<const std::string> OurLines = Judging.ConsoleLines();
  const std::vector<std::string> TheirLines = SplitLines(*Theirs, false);
  const std::vector<std::string> OurKept = Without(OurLines);
  const std::vector<std::string> TheirKept = Without(TheirLines);
  bool Shell = false;
  for (const std::string &Line : TheirKept) {
    Shell = Shell || Contains(Line, "UEFI Interactive Shell v");
  }
  if (!Shell) {
    Judging.Fail("the compared image's session reached no shell");
  }
  if (OurKept != TheirKept) {
    std::size_t Index = 0;
    while (Index < OurKept.size() && Index < TheirKept.size() && OurKept[Index] == TheirKept[Index]) {
      Index++;
    }
    const std::string Line = std::to_string(Index + 1);
    const std::string Difference = "line " + Line + "\n< " + (Index < TheirKept.size() ? TheirKept[Index] : "(end)") +
                                   "\n> " + (Index < OurKept.size() ? OurKept[Index] : "(end)");
    Judging.Fail("the consoles differ beyond our lines: " + Shown(Difference));
  }
  if (!AnyLineMatches(OurLines, Pattern(kMeasurementHandle))) {
    Judging.Fail("the rebuilt image's session lists no measurement protocol");
  }
  if (!AnyLineMatches(OurLines, Pattern(kRecorderHandle))) {
    Judging.Fail("the rebuilt image's session lists no recorder protocol");
  }
  if (AnyLineMatches(TheirLines, Pattern(kMeasurementHandle + "|" + kRecorderHandle))) {
    Judging.Fail("Debian's image has one of our protocols");
  }
}

}  // namespace ZelmoJudge
