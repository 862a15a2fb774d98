// Checks of the recorder's own records of the boot, as the report lists them after its table in
// three sections (the images loaded, the starts, the connects), each with its count in its header
// and a row per record that names its image or controller before its handle.
#include "Checks.h"
#include "Json.h"
#include "JudgeText.h"

#include <map>
#include <set>

namespace ZelmoJudge {

namespace {

enum class SECTION { Image, Start, Connect };

struct BOOT_RECORD {
  SECTION Section;
  double StartMs;
  std::string Name;  // the word before the handle
  bool Open;         // "not ended"
};

struct BOOT_RECORDS {
  std::map<SECTION, std::uint64_t> Header;  // the count each section's header gives
  std::map<SECTION, std::size_t> Listed;
  std::vector<BOOT_RECORD> Rows;  // in the console's order
};

BOOT_RECORDS ReadBootRecords(std::span<const std::string> Lines) {
  const std::regex Images = Pattern("^Images loaded: ([0-9]+), in load order$");
  const std::regex Starts = Pattern("^Starts through gBS->StartImage: ([0-9]+)$");
  const std::regex Connects = Pattern("^Connects through gBS->ConnectController: ([0-9]+)$");
  const std::regex Row = Pattern("^ +[0-9]+\\.[0-9]{3} ");
  const std::regex Handle = Pattern("^0x[0-9A-F]+$");
  BOOT_RECORDS Records;
  std::optional<SECTION> Section;
  for (const std::string &Line : Lines) {
    std::smatch Match;
    if (std::regex_match(Line, Match, Images) || std::regex_match(Line, Match, Starts) ||
        std::regex_match(Line, Match, Connects)) {
      Section = Line.starts_with("Images")   ? SECTION::Image
                : Line.starts_with("Starts") ? SECTION::Start
                                             : SECTION::Connect;
      Records.Header[*Section] = Unsigned(Match.str(1)).value_or(0);
      continue;
    }
    if (Section && Line.starts_with("  start ms")) {
      continue;
    }
    if (Section && LineMatches(Line, Row)) {
      const std::vector<std::string> Fields = Words(Line);
      std::string Name;
      for (std::size_t Index = 1; Index < Fields.size(); Index++) {
        if (std::regex_match(Fields[Index], Handle)) {
          Name = Fields[Index - 1];
          break;
        }
      }
      Records.Listed[*Section]++;
      Records.Rows.push_back({*Section, std::stod(Fields[0]), Name, Contains(Line, " not ended ")});
      continue;
    }
    Section.reset();
  }
  return Records;
}

std::string SectionName(SECTION Section) {
  return Section == SECTION::Image ? "image" : Section == SECTION::Start ? "start" : "connect";
}

// Each of Wanted among Got in this order, others between them: the first one missing, or none.
std::optional<std::string> FirstMissing(const std::vector<std::string> &Got, const std::vector<std::string> &Wanted) {
  std::size_t Next = 0;
  for (const std::string &Name : Got) {
    if (Next < Wanted.size() && Name == Wanted[Next]) {
      Next++;
    }
  }
  return Next < Wanted.size() ? std::optional<std::string>(Wanted[Next]) : std::nullopt;
}

// The records of shell boot 2 of the driver-option session, every section holding the count its
// header gives, and at least 10 connects; nothing when the boot is not in the console.
std::optional<BOOT_RECORDS> BootRecordsOfBoot2(JUDGING &Judging) {
  Judging.Weighed();
  const auto Lines = Judging.Boot(2);
  if (!Lines) {
    Judging.Fail("boot 2: not in console.txt");
    return std::nullopt;
  }
  BOOT_RECORDS Records = ReadBootRecords(*Lines);
  if (!Records.Header.contains(SECTION::Image)) {
    Judging.Fail("boot 2: no section of the images loaded");
  }
  if (!Records.Header.contains(SECTION::Start)) {
    Judging.Fail("boot 2: no section of the starts");
  }
  for (const auto &[Section, Count] : Records.Header) {
    if (Records.Listed[Section] != Count) {
      Judging.Fail("boot 2: the " + SectionName(Section) + " section lists " + std::to_string(Records.Listed[Section]) +
                   ", its header says " + std::to_string(Count));
    }
  }
  if (Records.Listed[SECTION::Connect] < 10) {
    Judging.Fail("boot 2: " + std::to_string(Records.Listed[SECTION::Connect]) + " connects, not at least 10");
  }
  Judging.Note("boot 2: checked " + std::to_string(Records.Rows.size()) + " boot records");
  return Records;
}

}  // namespace

// The recorder's own records in boot 2 of the driver-option session: these images in load order
// and these starts in order (others between them), at least 10 connects, and in each section the
// count its header gives.
void CheckBootRecordsInBoot2(JUDGING &Judging) {
  const std::optional<BOOT_RECORDS> Records = BootRecordsOfBoot2(Judging);
  if (!Records) {
    return;
  }
  std::vector<std::string> Images;
  std::vector<std::string> Starts;
  for (const BOOT_RECORD &Row : Records->Rows) {
    if (Row.Section == SECTION::Image) {
      Images.push_back(Row.Name);
    } else if (Row.Section == SECTION::Start) {
      Starts.push_back(Row.Name + (Row.Open ? " (open)" : ""));
    }
  }
  if (const auto Missing =
          FirstMissing(Images, {"ZelmoPerformanceMeasurementDxe", "Shell", "ZelmoSampleClient", "ZelmoReport"})) {
    Judging.Fail("boot 2: no image \"" + *Missing + "\" where expected");
  }
  if (const auto Missing = FirstMissing(
          Starts, {"ZelmoPerformanceMeasurementDxe", "Shell (open)", "ZelmoSampleClient", "ZelmoReport (open)"})) {
    Judging.Fail("boot 2: no start \"" + *Missing + "\" where expected");
  }
}

// The same records as one list in the order of their times: each image loaded before it starts,
// and the driver's load and start before the shell's, the shell's before the client's, the
// client's before the report's (others between them).
void CheckBootRecordsInBoot2InOrder(JUDGING &Judging) {
  const std::optional<BOOT_RECORDS> Records = BootRecordsOfBoot2(Judging);
  if (!Records) {
    return;
  }
  std::vector<BOOT_RECORD> Rows;
  for (const BOOT_RECORD &Row : Records->Rows) {
    if (Row.Section != SECTION::Connect) {
      Rows.push_back(Row);
    }
  }
  // A load and the start it leads to can share a printed millisecond: the load comes first.
  std::stable_sort(Rows.begin(), Rows.end(), [](const BOOT_RECORD &Left, const BOOT_RECORD &Right) {
    return Left.StartMs < Right.StartMs ||
           (Left.StartMs == Right.StartMs && Left.Section == SECTION::Image && Right.Section == SECTION::Start);
  });
  std::vector<std::string> Listed;
  for (const BOOT_RECORD &Row : Rows) {
    Listed.push_back((Row.Section == SECTION::Image ? "LoadImage " : "StartImage ") + Row.Name +
                     (Row.Open ? " (open)" : ""));
  }
  if (const auto Missing = FirstMissing(
          Listed, {"LoadImage ZelmoPerformanceMeasurementDxe", "StartImage ZelmoPerformanceMeasurementDxe",
                   "LoadImage Shell", "StartImage Shell (open)", "LoadImage ZelmoSampleClient",
                   "StartImage ZelmoSampleClient", "LoadImage ZelmoReport", "StartImage ZelmoReport (open)"})) {
    Judging.Fail("boot 2: no \"" + *Missing + "\" where expected");
  }
}

// The firmware image with the recorder first: its image records against the image's own DXE
// volume, as zelmo-fwimage (built beside the image, in HostTools/) reads it, and against the
// loaded images the shell's `dh -v` lists in handle order. Every DRIVER file of the volume that
// `dh` lists after the recorder (a priori drivers aside) is in the records once, by its
// user-interface name cut at 31 characters, in that order; a volume driver in the records that
// `dh` does not list (one that was loaded and unloaded again) may stand between them, once. The
// shell's start is there, open, and the boot manager's connects.
void CheckBootRecordsOfTheVolume(JUDGING &Judging) {
  const RUN &Run = Judging.Run;
  if (Run.Firmware.empty()) {
    return Judging.Fail("no firmware image to read the volume from");
  }
  const std::filesystem::path Tool =
      Run.FirmwareTool.empty() ? Run.Firmware.parent_path() / ".." / "HostTools" / "zelmo-fwimage" : Run.FirmwareTool;
  std::string Listing;
  const std::optional<int> Status =
      RunProgram({Tool.string(), "list", Run.Firmware.string(), "--json"}, Listing, false);
  if (!Status) {
    return Judging.Fail("no zelmo-fwimage at " + Tool.string());
  }
  JSON Image;
  std::string Error;
  if (*Status != 0 || !ParseJson(Listing, Image, Error)) {
    return Judging.Fail("zelmo-fwimage could not list " + Run.Firmware.string() + (Error.empty() ? "" : ": " + Error));
  }
  std::map<std::string, std::string> NameOf;  // a DRIVER file's GUID, its name cut at 31
  std::set<std::string> Drivers;
  std::set<std::string> Apriori;
  bool Found = false;
  const JSON *Volumes = Image.Member("volumes");
  for (const JSON &Volume : Volumes && Volumes->Array() ? *Volumes->Array() : std::vector<JSON>()) {
    const JSON *Files = Volume.Member("files");
    if (Files == nullptr || Files->Array() == nullptr) {
      continue;
    }
    bool DxeCore = false;
    for (const JSON &File : *Files->Array()) {
      const JSON *Type = File.Member("type");
      DxeCore = DxeCore || (Type && Type->String() && *Type->String() == "DXE_CORE");
    }
    if (!DxeCore) {
      continue;
    }
    Found = true;
    for (const JSON &File : *Files->Array()) {
      const JSON *Type = File.Member("type");
      const JSON *Guid = File.Member("guid");
      const JSON *Name = File.Member("name");
      if (Type && Type->String() && *Type->String() == "DRIVER" && Guid && Guid->String()) {
        const std::string Cut = Name && Name->String() ? Name->String()->substr(0, 31) : std::string();
        NameOf[*Guid->String()] = Cut;
        Drivers.insert(Cut);
      }
    }
    if (const JSON *List = Volume.Member("apriori"); List && List->Array()) {
      for (const JSON &Entry : *List->Array()) {
        Apriori.insert(Entry.Scalar().substr(0, 31));
      }
    }
  }
  if (!Found) {
    return Judging.Fail("zelmo-fwimage found no DXE volume in " + Run.Firmware.string());
  }
  const std::span<const std::string> Lines = Judging.ConsoleLines();
  const std::regex FilePath = Pattern("FilePath\\.+: FvFile\\(([^)]*)\\)");
  std::vector<std::string> Expected;
  std::set<std::string> Listed;
  bool After = false;
  for (const std::string &Line : Lines) {
    std::smatch Match;
    if (!std::regex_search(Line, Match, FilePath)) {
      continue;
    }
    const auto Name = NameOf.find(Match.str(1));
    if (Name == NameOf.end()) {
      continue;
    }
    if (Name->second == "ZelmoPerformanceRecorderDxe") {
      After = true;
    } else if (After && !Apriori.contains(Name->second)) {
      Expected.push_back(Name->second);
      Listed.insert(Name->second);
    }
  }
  const BOOT_RECORDS Records = ReadBootRecords(Lines);
  std::size_t Connects = 0;
  bool Shell = false;
  std::vector<std::string> Loaded;
  for (const BOOT_RECORD &Row : Records.Rows) {
    Judging.Weighed();
    Connects += Row.Section == SECTION::Connect ? 1 : 0;
    Shell = Shell || (Row.Section == SECTION::Start && Row.Name == "Shell" && Row.Open);
    if (Row.Section == SECTION::Image && !Row.Name.empty() && Drivers.contains(Row.Name)) {
      Loaded.push_back(Row.Name);
    }
  }
  if (Expected.empty()) {
    Judging.Fail("dh listed no volume driver after the recorder");
  }
  std::set<std::string> Seen;
  std::vector<std::string> Order;
  std::string Extra;
  for (const std::string &Name : Loaded) {
    if (!Seen.insert(Name).second) {
      Judging.Fail(Name + " recorded twice");
    }
    if (Listed.contains(Name)) {
      Order.push_back(Name);
    } else {
      Extra += " " + Name;
    }
  }
  for (std::size_t Index = 0; Index < Expected.size(); Index++) {
    if (Index >= Order.size() || Order[Index] != Expected[Index]) {
      Judging.Fail("record " + std::to_string(Index + 1) + " of the loaded drivers is " +
                   (Index < Order.size() ? Order[Index] : std::string()) + ", dh lists " + Expected[Index]);
      break;
    }
  }
  if (Order.size() != Expected.size()) {
    Judging.Fail(std::to_string(Order.size()) + " of the " + std::to_string(Expected.size()) +
                 " drivers dh lists are recorded");
  }
  if (!Shell) {
    Judging.Fail("no open StartImage of the shell");
  }
  if (Connects < 10) {
    Judging.Fail(std::to_string(Connects) + " connects, not at least 10");
  }
  if (!Extra.empty()) {
    Judging.Note("  info: recorded and no longer loaded:" + Extra);
  }
  Judging.Note("  checked " + std::to_string(Expected.size()) + " drivers");
}

}  // namespace ZelmoJudge
