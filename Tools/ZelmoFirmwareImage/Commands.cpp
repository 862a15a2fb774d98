#include "Commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace ZelmoFirmwareImage {

namespace {

// A diagnostic that already names its file: "FILE: what (where)".
struct Failure {
  std::string Text;
  // The exit status RunTool returns for this failure. Verify's 1 is not thrown but returned, so
  // that its report is still printed.
  int Status = 2;
};

constexpr const char *kUsage =
    "usage: zelmo-fwimage COMMAND [OPTIONS] ...\n"
    "\n"
    "Reads and edits UEFI firmware images (PI firmware volumes, FFS files and sections).\n"
    "\n"
    "commands:\n"
    "  list IMAGE [--json]                               every volume (nested ones too) and its files\n"
    "  verify IMAGE [--json]                             every checksum, size, state, alignment, length\n"
    "  insert IMAGE --output NEW [--first] DRIVER.efi... DXE drivers into the DXE core's volume\n"
    "  remove IMAGE --output NEW GUID...                 files out of the image\n"
    "\n"
    "'zelmo-fwimage COMMAND --help' describes a command. Exit status: 0 done, 1 verify found a\n"
    "fault, 2 bad input or usage (nothing written).\n";

// Looked up with at(), which throws std::out_of_range for a missing key, and RunTool has no
// handler for that. A command that prints its help from here needs an entry under exactly its own
// name.
const std::map<std::string, std::string> kCommandHelp = {
    {"list",
     "usage: zelmo-fwimage list IMAGE [--json]\n"
     "\n"
     "Prints every firmware volume of IMAGE, volumes unpacked from LZMA, CRC32 and uncompressed\n"
     "sections included: offset, size, file system, free space; and each file's offset, size, type,\n"
     "alignment, GUID and user-interface name. Faults found on the way go to stderr; the exit\n"
     "status is 0 once the image could be read. --json prints one JSON object instead.\n"},
    {"verify",
     "usage: zelmo-fwimage verify IMAGE [--json]\n"
     "\n"
     "Checks every volume header (checksum, block map, extended header), every file (header and\n"
     "data checksums, size, state under the erase polarity, alignment) and every section (length,\n"
     "encapsulations, dependency expressions, UCS-2 text), nested volumes included. Prints one\n"
     "line per fault on stderr and exits 1 if there is any, 0 if none.\n"},
    {"insert",
     "usage: zelmo-fwimage insert IMAGE --output NEW [--first] DRIVER.efi...\n"
     "\n"
     "Wraps each DRIVER.efi (PE32+, x64, subsystem 11 or 12) as a DRIVER file with the sections\n"
     "DXE_DEPEX, PE32, USER_INTERFACE and VERSION, from the sidecar DRIVER.ffsinfo beside it\n"
     "(guid, name, version, depex), and puts the files, in the order given, into the volume that\n"
     "holds the DXE core: after its last file, or with --first before its other files (after the\n"
     "pad holding the volume's extended header). Existing files keep their alignment; enclosing\n"
     "sections are repacked; the result must pass verify and is written to NEW (never IMAGE)\n"
     "through a temporary file.\n"},
    {"remove",
     "usage: zelmo-fwimage remove IMAGE --output NEW GUID...\n"
     "\n"
     "Takes the files with the given GUIDs out of every volume that holds them, lays the volumes\n"
     "out again with every other file's alignment kept, repacks enclosing sections, and writes\n"
     "the result to NEW once it passes verify.\n"},
};

bool IsHelp(const std::string &Argument) { return Argument == "--help" || Argument == "-h"; }

std::string JsonString(const std::string &Text) {
  std::string Out = "\"";
  for (char C : Text) {
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += C;
    } else if (static_cast<unsigned char>(C) < 0x20) {
      // Holds the six characters of an escape and the terminating NUL.
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04x", static_cast<unsigned char>(C));
      Out += Escape;
    } else {
      Out += C;
    }
  }
  return Out + "\"";
}

// Decimal megabytes, not binary ones: 0x100000 bytes, which is 1048576, prints as "1.05 MB".
std::string Size(std::uint64_t Bytes_) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.2f MB", static_cast<double>(Bytes_) / 1e6);
  return Text;
}

// Tries the largest unit first, and the division drops any remainder, so the text is exact for
// powers of two: 8 gives "8", 65536 gives "64K" and 2097152 gives "2M".
std::string AlignmentText(std::size_t Alignment) {
  if (Alignment >= 1024 * 1024) {
    return std::to_string(Alignment / (1024 * 1024)) + "M";
  }
  if (Alignment >= 1024) {
    return std::to_string(Alignment / 1024) + "K";
  }
  return std::to_string(Alignment);
}

// The a priori file's GUIDs, by the names of the files of the same volume where known.
std::vector<std::string> AprioriNames(const Volume &V) {
  std::vector<std::string> Names;
  for (const File &F : V.Files) {
    if (!(F.Name == kDxeAprioriFile || F.Name == kPeiAprioriFile)) {
      continue;
    }
    for (const Section &S : F.Sections) {
      if (S.Type != static_cast<std::uint8_t>(SectionType::Raw)) {
        continue;
      }
      // The section's content is a packed array of 16-byte GUIDs after its header. The bound drops
      // a partial entry at the end: with a 4-byte header and 36 bytes in all, entries are read at
      // 4 and 20, and the loop stops at 36.
      for (std::size_t At = S.HeaderSize; At + 16 <= S.Raw.size(); At += 16) {
        const Guid Entry = ReadGuid(S.Raw.data() + At);
        // The GUID's text stays as the name when no file of this volume has that GUID together
        // with a user-interface name.
        std::string Name = FormatGuid(Entry);
        for (const File &Other : V.Files) {
          if (Other.Name == Entry && !Other.UiName.empty()) {
            Name = Other.UiName;
          }
        }
        Names.push_back(Name);
      }
    }
  }
  return Names;
}

// The kind of encapsulation between a nested volume and the file that holds it. Volumes are
// indexed in reading order, which is the order AllVolumes gives.
const char *Encapsulation(const std::vector<const Volume *> &Volumes, const Volume &V) {
  if (!V.ParentVolume || *V.ParentVolume >= Volumes.size()) {
    return "FV_IMAGE";
  }
  for (const File &F : Volumes[*V.ParentVolume]->Files) {
    if (F.Name == *V.ParentFile) {
      for (const Section &S : F.Sections) {
        if (S.IsLzma) {
          return "LZMA";
        }
      }
    }
  }
  return "FV_IMAGE";
}

// Reads and parses the image, adding the path to whatever Error says. Faults the parser merely
// records do not throw: they stay in the Image's Faults, and each command decides what they mean.
Image Load(const std::string &Path, const Limits &Bounds = {}) {
  Bytes Data;
  try {
    Data = ReadFileBytes(Path);
    return ReadImage(std::move(Data), Bounds);
  } catch (const Error &Problem) {
    throw Failure{Path + ": " + Problem.what()};
  }
}

// The gate before an edit. It prints every fault to Err before throwing, so the user sees the
// whole list and not just the count. With it in place, a fault Finish finds later comes from the
// edit and not from the input.
void RequireClean(const Image &Target, const std::string &Path, std::ostream &Err) {
  if (Target.Faults.empty()) {
    return;
  }
  for (const std::string &Fault : Target.Faults) {
    Err << kToolName << ": " << Path << ": " << Fault << "\n";
  }
  throw Failure{Path + ": does not pass verify (" + std::to_string(Target.Faults.size()) + " faults); nothing written"};
}

struct Options {
  std::vector<std::string> Positional;
  std::string Output;
  bool First = false;
  bool Json = false;
  bool Help = false;
};

// Sorts the arguments into options and positionals for one command. The Allow flags say which
// options the command knows; one it does not know is reported as unknown, so "list --first" fails.
// Counting the positionals is left to the caller.
Options ParseOptions(const std::string &Command, const std::vector<std::string> &Arguments, bool AllowOutput,
                     bool AllowFirst, bool AllowJson) {
  Options Parsed;
  for (std::size_t Index = 0; Index < Arguments.size(); Index++) {
    const std::string &Argument = Arguments[Index];
    if (IsHelp(Argument)) {
      // Parsing goes on after a help request, so an unknown option beside --help still fails.
      // Callers must test Help before they check for missing arguments, or "insert --help" would
      // complain about --output.
      Parsed.Help = true;
    } else if (AllowOutput && Argument == "--output") {
      if (Index + 1 == Arguments.size()) {
        throw Failure{Command + ": --output needs a file name"};
      }
      // Takes the next argument whatever it looks like, even one that starts with a dash, and
      // steps the index past it so that it is not parsed again. A repeated --output overrides the
      // earlier one.
      Parsed.Output = Arguments[++Index];
    } else if (AllowFirst && Argument == "--first") {
      Parsed.First = true;
    } else if (AllowJson && Argument == "--json") {
      Parsed.Json = true;
    } else if (Argument.size() > 1 && Argument[0] == '-') {
      // The length test lets a lone "-" through as a positional argument.
      throw Failure{Command + ": unknown option " + Argument + " (see zelmo-fwimage " + Command + " --help)"};
    } else {
      Parsed.Positional.push_back(Argument);
    }
  }
  return Parsed;
}

// Faults go to Err and leave the status at 0, because listing succeeds once the image can be
// parsed. Keeping them off Out leaves the table or the JSON intact for a program that reads it.
int List(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err) {
  const Options Parsed = ParseOptions("list", Arguments, false, false, true);
  if (Parsed.Help) {
    Out << kCommandHelp.at("list");
    return 0;
  }
  if (Parsed.Positional.size() != 1) {
    throw Failure{"list: needs one IMAGE (see zelmo-fwimage list --help)"};
  }
  const std::string &Path = Parsed.Positional[0];
  const Image Target = Load(Path);
  Out << (Parsed.Json ? ListJson(Target, Path) : ListTable(Target));
  for (const std::string &Fault : Target.Faults) {
    Err << kToolName << ": " << Path << ": " << Fault << "\n";
  }
  return 0;
}

// Prints its verdict from the faults ReadImage already collected and makes no checks of its own.
// An image that can be read but has faults gives 1, while one that cannot be read throws from Load
// and ends as 2.
int Verify(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err) {
  const Options Parsed = ParseOptions("verify", Arguments, false, false, true);
  if (Parsed.Help) {
    Out << kCommandHelp.at("verify");
    return 0;
  }
  if (Parsed.Positional.size() != 1) {
    throw Failure{"verify: needs one IMAGE (see zelmo-fwimage verify --help)"};
  }
  const std::string &Path = Parsed.Positional[0];
  const Image Target = Load(Path);
  // Summed over the volumes AllVolumes returns, so a file is counted in the volume whose list
  // holds it.
  std::size_t Files = 0;
  const std::vector<const Volume *> Volumes = AllVolumes(Target);
  for (const Volume *V : Volumes) {
    Files += V->Files.size();
  }
  for (const std::string &Fault : Target.Faults) {
    Err << kToolName << ": " << Path << ": " << Fault << "\n";
  }
  if (Parsed.Json) {
    Out << "{\"image\": " << JsonString(Path) << ", \"volumes\": " << Volumes.size() << ", \"files\": " << Files
        << ", \"faults\": [";
    for (std::size_t Index = 0; Index < Target.Faults.size(); Index++) {
      Out << (Index == 0 ? "" : ", ") << JsonString(Target.Faults[Index]);
    }
    Out << "]}\n";
  } else if (Target.Faults.empty()) {
    Out << Path << ": " << Volumes.size() << " volumes, " << Files << " files: every check holds\n";
  } else {
    Out << Path << ": " << Target.Faults.size() << " faults\n";
  }
  return Target.Faults.empty() ? 0 : 1;
}

// Writes the edited image once its reading finds no fault.
void Finish(Image &Target, const std::string &Input, const std::string &Output) {
  Bytes Result;
  try {
    Result = WriteImage(Target);
  } catch (const Error &Problem) {
    throw Failure{Input + ": " + Problem.what() + "; nothing written"};
  }
  // Parses the bytes that are about to be written, not the edited Image, so that mistakes made
  // while laying out or repacking are caught too. Result is passed without a move because it is
  // still needed for writing.
  Image Check = ReadImage(Result);
  if (!Check.Faults.empty()) {
    throw Failure{Input + ": the result does not pass verify: " + Check.Faults.front() + "; nothing written"};
  }
  WriteOutput(Input, Output, Result);
}

void CheckOutputOption(const Options &Parsed, const std::string &Command) {
  if (Parsed.Output.empty()) {
    throw Failure{Command + ": needs --output NEW (see zelmo-fwimage " + Command + " --help)"};
  }
}

// The order matters: cheap checks of the arguments and the output path come first, then the image,
// then the drivers, and the output is touched last, in Finish. A failure at an earlier step
// therefore leaves an existing output file as it was.
int Insert(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err) {
  const Options Parsed = ParseOptions("insert", Arguments, true, true, false);
  if (Parsed.Help) {
    Out << kCommandHelp.at("insert");
    return 0;
  }
  CheckOutputOption(Parsed, "insert");
  if (Parsed.Positional.size() < 2) {
    throw Failure{"insert: needs IMAGE and at least one DRIVER.efi (see zelmo-fwimage insert --help)"};
  }
  const std::string &Input = Parsed.Positional[0];
  WriteOutput(Input, Parsed.Output, {});  // refuses the input as output before any work
  Image Target = Load(Input);
  RequireClean(Target, Input, Err);
  std::vector<Driver> Drivers;
  for (std::size_t Index = 1; Index < Parsed.Positional.size(); Index++) {
    try {
      Drivers.push_back(LoadDriver(Parsed.Positional[Index]));
    } catch (const Error &Problem) {
      // No path is added here, since LoadDriver's messages already begin with the driver or
      // sidecar they concern.
      throw Failure{Problem.what()};
    }
  }
  const Volume *Into = nullptr;
  try {
    Into = &InsertDrivers(Target, Drivers, Parsed.First);
  } catch (const Error &Problem) {
    throw Failure{Input + ": " + Problem.what()};
  }
  // Copied before Finish, which takes Target by non-const reference, so the messages below do not
  // depend on the volume object after the image was serialized.
  const unsigned Index = Into->Index;
  Finish(Target, Input, Parsed.Output);
  for (const Driver &D : Drivers) {
    Out << "inserted " << D.Info.UiName << " (" << FormatGuid(D.Info.Name) << ") into volume " << Index
        << (Parsed.First ? " first" : " last") << "\n";
  }
  return 0;
}

// Parses all GUIDs before it loads the image, so a mistyped one fails at once. The confirmation
// lines come after Finish and therefore appear only when the output was written.
int Remove(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err) {
  const Options Parsed = ParseOptions("remove", Arguments, true, false, false);
  if (Parsed.Help) {
    Out << kCommandHelp.at("remove");
    return 0;
  }
  CheckOutputOption(Parsed, "remove");
  if (Parsed.Positional.size() < 2) {
    throw Failure{"remove: needs IMAGE and at least one GUID (see zelmo-fwimage remove --help)"};
  }
  const std::string &Input = Parsed.Positional[0];
  std::vector<Guid> Names;
  for (std::size_t Index = 1; Index < Parsed.Positional.size(); Index++) {
    const std::optional<Guid> Name = ParseGuid(Parsed.Positional[Index]);
    if (!Name) {
      throw Failure{"remove: \"" + Parsed.Positional[Index] + "\" is not a GUID"};
    }
    Names.push_back(*Name);
  }
  // Empty data asks for the same-file check alone, so an output that is really the input is
  // refused before the image is read.
  WriteOutput(Input, Parsed.Output, {});
  Image Target = Load(Input);
  RequireClean(Target, Input, Err);
  try {
    RemoveFiles(Target, Names);
  } catch (const Error &Problem) {
    throw Failure{Input + ": " + Problem.what()};
  }
  Finish(Target, Input, Parsed.Output);
  for (const Guid &Name : Names) {
    Out << "removed " << FormatGuid(Name) << "\n";
  }
  return 0;
}

// Tells whether the volume's extended header lies inside this file. Offset 0 means the volume has
// none. The range is half open: a file at 0x48 of size 0x40 covers 0x48 to 0x87, so a header at
// 0x60 is inside and one at 0x88 is not. Insertion must not go before such a file, and removal
// must not take it out.
bool HoldsExtHeader(const Volume &V, const File &F) {
  return V.ExtHeaderOffset != 0 && V.ExtHeaderOffset >= F.Offset && V.ExtHeaderOffset < F.Offset + F.Size;
}

}  // namespace

Bytes ReadFileBytes(const std::string &Path) {
  const int Descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    throw Error(std::string("cannot open: ") + std::strerror(errno));
  }
  Bytes Data;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  while (true) {
    const std::size_t Have = Data.size();
    if (Have > kMaxFileBytes) {
      ::close(Descriptor);
      throw Error("larger than " + Hex(kMaxFileBytes) + " bytes, more than any flash image or driver holds");
    }
    Data.resize(Have + kChunk);
    const ssize_t Count = ::read(Descriptor, Data.data() + Have, kChunk);
    if (Count < 0 && errno == EINTR) {
      Data.resize(Have);
      continue;
    }
    if (Count < 0) {
      const int Reason = errno;
      ::close(Descriptor);
      throw Error(std::string("cannot read: ") + std::strerror(Reason));
    }
    Data.resize(Have + static_cast<std::size_t>(Count));
    if (Count == 0) {
      break;
    }
  }
  ::close(Descriptor);
  return Data;
}

// Checks the driver image before it looks for the sidecar, so a file that is not a fitting driver
// is reported as such even when the sidecar is missing too. The sidecar's path goes to the parser
// for use in its messages.
Driver LoadDriver(const std::string &Path) {
  Driver Loaded;
  Loaded.Path = Path;
  try {
    Loaded.Image = ReadFileBytes(Path);
    CheckDriverImage(Loaded.Image);
  } catch (const Error &Problem) {
    throw Error(Path + ": " + Problem.what());
  }
  const std::string Sidecar = SidecarPath(Path);
  std::ifstream In(Sidecar);
  if (!In) {
    throw Error(Sidecar + ": cannot open the driver's sidecar (" + std::strerror(errno) + ")");
  }
  std::stringstream Text;
  Text << In.rdbuf();
  Loaded.Info = ParseDriverInfo(Text.str(), Sidecar);
  return Loaded;
}

// Adds the drivers to the one volume that holds a DXE core and returns that volume, which belongs
// to Target. The checks all come before the first change, so an Error thrown by them leaves Target
// unedited.
const Volume &InsertDrivers(Image &Target, const std::vector<Driver> &Drivers, bool First) {
  Volume *Dxe = nullptr;
  for (Volume *V : AllVolumes(Target)) {
    for (const File &F : V->Files) {
      if (F.Type != static_cast<std::uint8_t>(FileType::DxeCore)) {
        continue;
      }
      // Several DXE core files in the same volume are accepted. Cores in two different volumes,
      // say 1 and 3, are an error, because the drivers' destination would be ambiguous.
      if (Dxe != nullptr && Dxe != V) {
        throw Error("DXE cores in volumes " + std::to_string(Dxe->Index) + " and " + std::to_string(V->Index) +
                    ": which one dispatches is not for the tool to guess");
      }
      Dxe = V;
    }
  }
  if (Dxe == nullptr) {
    throw Error("no DXE volume found: no volume holds a file of type DXE_CORE");
  }
  for (std::size_t Index = 0; Index < Drivers.size(); Index++) {
    const Driver &D = Drivers[Index];
    for (const File &F : Dxe->Files) {
      if (F.Name == D.Info.Name) {
        throw Error("file GUID " + FormatGuid(F.Name) + " of " + D.Path + " is already in volume " +
                    std::to_string(Dxe->Index) + " (offset " + Hex(F.Offset) +
                    (F.UiName.empty() ? "" : ", " + F.UiName) + ")");
      }
    }
    // Compares with the earlier drivers only, so each pair is tested once: for three drivers that
    // is 1 with 0, then 2 with 0 and 1.
    for (std::size_t Other = 0; Other < Index; Other++) {
      if (Drivers[Other].Info.Name == D.Info.Name) {
        throw Error("file GUID " + FormatGuid(D.Info.Name) + " given twice: " + Drivers[Other].Path + " and " + D.Path);
      }
    }
  }
  std::vector<File> New;
  for (const Driver &D : Drivers) {
    File F;
    F.Name = D.Info.Name;
    F.Type = static_cast<std::uint8_t>(FileType::Driver);
    // The file is built for its destination: the erase byte and the FFS version are the volume's
    // own, which is why the volume has to be found before any driver is wrapped.
    F.Raw = BuildFile(F.Name, F.Type, 0, DriverFileData(D.Image, D.Info), Dxe->EraseByte(), Dxe->Ffs3);
    F.Size = F.Raw.size();
    F.UiName = D.Info.UiName;
    F.New = true;
    New.push_back(std::move(F));
  }
  // Without First the files go after the last one. With it they go to the front, but behind a
  // first file that holds the extended header, which has to keep its place. Inserting them as one
  // range keeps the order of the command line.
  auto At = Dxe->Files.end();
  if (First) {
    At = Dxe->Files.begin();
    if (At != Dxe->Files.end() && HoldsExtHeader(*Dxe, *At)) {
      ++At;
    }
  }
  Dxe->Files.insert(At, std::make_move_iterator(New.begin()), std::make_move_iterator(New.end()));
  // Must be called for a volume whose file list changed; RemoveFiles does the same after it
  // erases.
  MarkDirty(Target, *Dxe);
  return *Dxe;
}

void RemoveFiles(Image &Target, const std::vector<Guid> &Names) {
  for (const Guid &Name : Names) {
    bool Found = false;
    // A file that holds volumes takes them with it when it goes, so the list of volumes is made
    // again after every erase; outer volumes come first, so each pass erases where it finds.
    for (bool Erased = true; Erased;) {
      Erased = false;
      for (Volume *V : AllVolumes(Target)) {
        const auto Before = V->Files.size();
        std::erase_if(V->Files, [&](const File &F) { return F.Name == Name && !HoldsExtHeader(*V, F); });
        if (V->Files.size() != Before) {
          Found = Erased = true;
          MarkDirty(Target, *V);
          break;
        }
      }
    }
    if (!Found) {
      throw Error("no file GUID " + FormatGuid(Name) + " in the image");
    }
  }
}

std::string ListTable(const Image &Target) {
  std::ostringstream Out;
  const std::vector<const Volume *> Volumes = AllVolumes(Target);
  for (const Volume *V : Volumes) {
    Out << "volume " << V->Index << ": ";
    if (V->Depth == 0) {
      Out << "offset " << Hex(V->Offset);
    } else {
      Out << "in file " << FormatGuid(*V->ParentFile) << " of volume " << *V->ParentVolume << " ("
          << Encapsulation(Volumes, *V) << ")";
    }
    Out << ", size " << Hex(V->Length) << ", file system " << FormatGuid(V->FileSystem);
    if (V->KnownFileSystem) {
      Out << (V->Ffs3 ? " (FFS3)" : " (FFS2)") << ", " << V->Files.size() << " files, free " << Hex(V->FreeSpace())
          << " (" << Size(V->FreeSpace()) << ")";
    } else {
      Out << " (not a file system the tool reads)";
    }
    Out << ", erase polarity " << (V->EraseByte() != 0 ? 1 : 0);
    if (V->Name) {
      Out << ", name " << FormatGuid(*V->Name);
    }
    Out << "\n";
    const std::vector<std::string> Apriori = AprioriNames(*V);
    if (!Apriori.empty()) {
      Out << "  a priori:";
      for (const std::string &Name : Apriori) {
        Out << " " << Name;
      }
      Out << "\n";
    }
    if (V->Files.empty()) {
      continue;
    }
    char Line[200];
    std::snprintf(Line, sizeof Line, "  %-10s %-10s %-22s %-6s %-36s %s\n", "offset", "size", "type", "align", "GUID",
                  "name");
    Out << Line;
    for (const File &F : V->Files) {
      std::snprintf(Line, sizeof Line, "  %-10s %-10s %-22s %-6s %-36s %s\n", Hex(F.Offset).c_str(),
                    Hex(F.Size).c_str(), FileTypeName(F.Type), AlignmentText(F.Alignment()).c_str(),
                    FormatGuid(F.Name).c_str(), F.UiName.c_str());
      Out << Line;
    }
  }
  return Out.str();
}

std::string ListJson(const Image &Target, const std::string &Path) {
  std::ostringstream Out;
  Out << "{\"image\": " << JsonString(Path) << ", \"size\": " << Target.Data.size() << ", \"volumes\": [";
  bool FirstVolume = true;
  for (const Volume *V : AllVolumes(Target)) {
    Out << (FirstVolume ? "" : ",") << "\n  {\"index\": " << V->Index << ", \"offset\": " << V->Offset
        << ", \"parentVolume\": " << (V->ParentVolume ? std::to_string(*V->ParentVolume) : "null")
        << ", \"parentFile\": " << (V->ParentFile ? JsonString(FormatGuid(*V->ParentFile)) : "null")
        << ", \"size\": " << V->Length << ", \"fileSystem\": " << JsonString(FormatGuid(V->FileSystem))
        << ", \"ffs\": " << (V->KnownFileSystem ? (V->Ffs3 ? "3" : "2") : "null")
        << ", \"erasePolarity\": " << (V->EraseByte() != 0 ? 1 : 0)
        << ", \"name\": " << (V->Name ? JsonString(FormatGuid(*V->Name)) : "null")
        << ", \"freeSpace\": " << V->FreeSpace() << ", \"apriori\": [";
    const std::vector<std::string> Apriori = AprioriNames(*V);
    for (std::size_t Index = 0; Index < Apriori.size(); Index++) {
      Out << (Index == 0 ? "" : ", ") << JsonString(Apriori[Index]);
    }
    Out << "], \"files\": [";
    bool FirstFile = true;
    for (const File &F : V->Files) {
      Out << (FirstFile ? "" : ",") << "\n    {\"offset\": " << F.Offset << ", \"size\": " << F.Size
          << ", \"guid\": " << JsonString(FormatGuid(F.Name)) << ", \"type\": " << JsonString(FileTypeName(F.Type))
          << ", \"typeCode\": " << static_cast<unsigned>(F.Type) << ", \"alignment\": " << F.Alignment()
          << ", \"name\": " << (F.UiName.empty() ? "null" : JsonString(F.UiName)) << "}";
      FirstFile = false;
    }
    Out << "]}";
    FirstVolume = false;
  }
  Out << "],\n \"faults\": [";
  for (std::size_t Index = 0; Index < Target.Faults.size(); Index++) {
    Out << (Index == 0 ? "" : ", ") << JsonString(Target.Faults[Index]);
  }
  Out << "]}\n";
  return Out.str();
}

void WriteOutput(const std::string &Input, const std::string &Path, const Bytes &Data) {
  struct stat InputStat {
  }, OutputStat{};
  if (::stat(Input.c_str(), &InputStat) == 0 && ::stat(Path.c_str(), &OutputStat) == 0 &&
      InputStat.st_dev == OutputStat.st_dev && InputStat.st_ino == OutputStat.st_ino) {
    throw Failure{Path + ": the output is the input image " + Input + " (the same file); nothing written"};
  }
  if (Data.empty()) {
    return;  // the check alone
  }
  const std::filesystem::path Final(Path);
  std::string Template = (Final.parent_path().empty() ? std::filesystem::path(".") : Final.parent_path()) /
                         ("." + Final.filename().string() + ".XXXXXX");
  const int Descriptor = ::mkstemp(Template.data());
  if (Descriptor < 0) {
    throw Failure{Path + ": cannot create a temporary file beside it (" + std::strerror(errno) + "); nothing written"};
  }
  std::size_t Done = 0;
  bool Written = true;
  while (Done < Data.size()) {
    const ssize_t Count = ::write(Descriptor, Data.data() + Done, Data.size() - Done);
    if (Count <= 0) {
      Written = false;
      break;
    }
    Done += static_cast<std::size_t>(Count);
  }
  const int Saved = errno;
  Written = Written && ::fchmod(Descriptor, 0644) == 0 && ::fsync(Descriptor) == 0;
  Written = ::close(Descriptor) == 0 && Written;
  if (!Written || ::rename(Template.c_str(), Path.c_str()) != 0) {
    const int Reason = Written ? errno : Saved;
    ::unlink(Template.c_str());
    throw Failure{Path + ": cannot write (" + std::strerror(Reason) + "); nothing written"};
  }
}

// Help that was asked for goes to Out with status 0, while the same text after a missing or
// unknown command goes to Err with 2. The handlers cover Failure, Error and exhausted memory; an
// exception of another type would leave this function.
int RunTool(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err) {
  try {
    if (Arguments.empty()) {
      Err << kUsage;
      return 2;
    }
    const std::string &Command = Arguments[0];
    const std::vector<std::string> Rest(Arguments.begin() + 1, Arguments.end());
    if (IsHelp(Command)) {
      Out << kUsage;
      return 0;
    }
    if (Command == "list") {
      return List(Rest, Out, Err);
    }
    if (Command == "verify") {
      return Verify(Rest, Out, Err);
    }
    if (Command == "insert") {
      return Insert(Rest, Out, Err);
    }
    if (Command == "remove") {
      return Remove(Rest, Out, Err);
    }
    Err << kToolName << ": unknown command \"" << Command << "\"\n" << kUsage;
    return 2;
  } catch (const Failure &Problem) {
    Err << kToolName << ": " << Problem.Text << "\n";
    return Problem.Status;
  } catch (const Error &Problem) {
    Err << kToolName << ": " << Problem.what() << "\n";
    return 2;
  } catch (const std::bad_alloc &) {
    Err << kToolName << ": out of memory\n";
    return 2;
  }
}

}  // namespace ZelmoFirmwareImage
