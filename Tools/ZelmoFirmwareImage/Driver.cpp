/*
 * Turns a sidecar's text and a PE32+ image into the section data of a DRIVER file. ParseDriverInfo
 * fills a DriverInfo and throws on the first bad line, so a returned DriverInfo has a GUID and a
 * printable name and version. CheckDriverImage looks at the PE headers alone and changes nothing.
 * DriverFileData takes both inputs as they are, without repeating those checks, so callers run the
 * other two first. The functions share no state, and failures leave as Error.
 */
#include "Driver.h"

#include <filesystem>
#include <sstream>

namespace ZelmoFirmwareImage {

namespace {

constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint16_t kSubsystemBootServiceDriver = 11;
constexpr std::uint16_t kSubsystemRuntimeDriver = 12;
constexpr std::size_t kSubsystemOffset = 68;  // in the optional header

// Reads Count little-endian bytes, at most 4. It does no bounds check, so CheckDriverImage proves
// the size before each call.
std::uint32_t Le(const Bytes &Data, std::size_t At, unsigned Count) {
  std::uint32_t Value = 0;
  for (unsigned Index = 0; Index < Count; Index++) {
    Value |= static_cast<std::uint32_t>(Data[At + Index]) << (8 * Index);
  }
  return Value;
}

// Dropping '\r' as well lets sidecars with CRLF line ends parse, since getline strips just the
// '\n'. Text of blanks alone gives an empty string.
std::string Trim(const std::string &Text) {
  const auto First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) {
    return {};
  }
  const auto Last = Text.find_last_not_of(" \t\r");
  return Text.substr(First, Last - First + 1);
}

// Widens each char with a zero high byte, which is right for ASCII only; PrintableAscii holds the
// name and version to that. "A" becomes 41 00 00 00, terminator included.
void AppendUcs2(Bytes &Out, const std::string &Text) {
  for (char C : Text) {
    Out.push_back(static_cast<std::uint8_t>(C));
    Out.push_back(0);
  }
  Out.push_back(0);
  Out.push_back(0);
}

// Bytes of 0x80 and up fail whether char is signed (negative, below 0x20) or unsigned (above
// 0x7E). Empty text fails too.
bool PrintableAscii(const std::string &Text) {
  for (char C : Text) {
    if (C < 0x20 || C > 0x7E) {
      return false;
    }
  }
  return !Text.empty();
}

void PutGuid(Bytes &Out, const Guid &Value) { Out.insert(Out.end(), Value.Value.begin(), Value.Value.end()); }

// Sections start on 4-byte boundaries, counted from the start of the file's data. Padding goes in
// front of the new section, so 22 bytes grow to 24 first, and nothing is padded after the last
// one.
void AppendSection(Bytes &Out, std::uint8_t Type, const Bytes &Data) {
  Out.resize((Out.size() + 3) / 4 * 4, 0);
  const Bytes Section = BuildSection(Type, Data);
  Out.insert(Out.end(), Section.begin(), Section.end());
}

}  // namespace

DriverInfo ParseDriverInfo(const std::string &Text, const std::string &Path) {
  DriverInfo Info;
  bool HaveGuid = false, HaveName = false, HaveVersion = false, HaveDepex = false;
  std::istringstream Lines(Text);
  std::string Line;
  unsigned Number = 0;
  // Captures Number by reference, so a message carries the line being read at the time of the
  // throw.
  auto Fail = [&](const std::string &Why) { throw Error(Path + ":" + std::to_string(Number) + ": " + Why); };
  while (std::getline(Lines, Line)) {
    Number++;
    // A '#' starts a comment wherever it stands, so a value cannot contain one.
    const auto Hash = Line.find('#');
    const std::string Content = Trim(Hash == std::string::npos ? Line : Line.substr(0, Hash));
    if (Content.empty()) {
      continue;
    }
    const auto Equals = Content.find('=');
    if (Equals == std::string::npos) {
      Fail("expected \"key = value\", found \"" + Content + "\"");
    }
    const std::string Key = Trim(Content.substr(0, Equals));
    const std::string Value = Trim(Content.substr(Equals + 1));
    if (Value.empty()) {
      Fail("key \"" + Key + "\" has no value");
    }
    // Catches a repeated key before its value is stored, so a second depex line cannot add to the
    // first one's list.
    auto Once = [&](bool &Seen) {
      if (Seen) {
        Fail("key \"" + Key + "\" given twice");
      }
      Seen = true;
    };
    if (Key == "guid") {
      Once(HaveGuid);
      const std::optional<Guid> Parsed = ParseGuid(Value);
      if (!Parsed) {
        Fail("\"" + Value + "\" is not a GUID (8-4-4-4-12 hexadecimal digits)");
      }
      Info.Name = *Parsed;
    } else if (Key == "name") {
      Once(HaveName);
      if (!PrintableAscii(Value)) {
        Fail("name \"" + Value + "\" is not printable ASCII");
      }
      Info.UiName = Value;
    } else if (Key == "version") {
      Once(HaveVersion);
      if (!PrintableAscii(Value)) {
        Fail("version \"" + Value + "\" is not printable ASCII");
      }
      Info.Version = Value;
    } else if (Key == "depex") {
      Once(HaveDepex);
      // TRUE leaves the list empty, the same result as no depex line. Next to GUIDs, TRUE is an
      // error, because it then goes through ParseGuid as a word.
      if (Value != "TRUE") {
        std::istringstream Words(Value);
        std::string Word;
        while (Words >> Word) {
          const std::optional<Guid> Parsed = ParseGuid(Word);
          if (!Parsed) {
            Fail("depex \"" + Word + "\" is neither TRUE nor a protocol GUID");
          }
          Info.Depex.push_back(*Parsed);
        }
      }
    } else {
      Fail("unknown key \"" + Key + "\" (guid, name, version, depex)");
    }
  }
  Number = 0;
  if (!HaveGuid) {
    Fail("no \"guid\" line");
  }
  if (!HaveName) {
    Fail("no \"name\" line");
  }
  if (!HaveVersion) {
    Fail("no \"version\" line");
  }
  return Info;
}

void CheckDriverImage(const Bytes &Image) {
  if (Image.size() < 0x40 || Image[0] != 'M' || Image[1] != 'Z') {
    throw Error("not a PE image: no MZ header");
  }
  const std::size_t Pe = Le(Image, 0x3C, 4);
  // Pe comes from the file, so it is compared before the subtraction, which would otherwise wrap.
  // 24 is the 4-byte signature plus the 20-byte COFF header; with Pe = 0x80 the image needs at
  // least 128 + 94 = 222 bytes.
  if (Pe > Image.size() || Image.size() - Pe < 24 + kSubsystemOffset + 2 ||
      Le(Image, Pe, 4) != 0x00004550) {
    throw Error("not a PE image: no PE signature at the offset the MZ header gives (" + Hex(Pe) + ")");
  }
  const std::uint32_t Machine = Le(Image, Pe + 4, 2);
  if (Machine != kMachineX64) {
    throw Error("not an x64 image: machine " + Hex(Machine) + ", not 0x8664");
  }
  const std::size_t Optional = Pe + 24;
  const std::uint32_t Magic = Le(Image, Optional, 2);
  if (Magic != kPe32PlusMagic) {
    throw Error("not a PE32+ image: optional header magic " + Hex(Magic) + ", not 0x20B");
  }
  const std::uint32_t Subsystem = Le(Image, Optional + kSubsystemOffset, 2);
  if (Subsystem != kSubsystemBootServiceDriver && Subsystem != kSubsystemRuntimeDriver) {
    throw Error("not a boot-service or runtime driver: subsystem " + std::to_string(Subsystem) +
                (Subsystem == 10 ? " (an application)" : "") + ", not 11 or 12");
  }
}

Bytes DriverFileData(const Bytes &Image, const DriverInfo &Info) {
  Bytes Depex;
  // Builds postfix code with an AND after every PUSH but the first: two GUIDs give PUSH A, PUSH B,
  // AND, END. One value is then left at END, as CheckDepex in the reader demands.
  for (std::size_t Index = 0; Index < Info.Depex.size(); Index++) {
    Depex.push_back(0x02);  // PUSH
    PutGuid(Depex, Info.Depex[Index]);
    if (Index != 0) {
      Depex.push_back(0x03);  // AND
    }
  }
  if (Info.Depex.empty()) {
    Depex.push_back(0x06);  // TRUE
  }
  Depex.push_back(0x08);  // END
  Bytes Ui;
  AppendUcs2(Ui, Info.UiName);
  Bytes Version = {0, 0};  // build number
  AppendUcs2(Version, Info.Version);

  Bytes Out;
  AppendSection(Out, static_cast<std::uint8_t>(SectionType::DxeDepex), Depex);
  AppendSection(Out, static_cast<std::uint8_t>(SectionType::Pe32), Image);
  AppendSection(Out, static_cast<std::uint8_t>(SectionType::UserInterface), Ui);
  AppendSection(Out, static_cast<std::uint8_t>(SectionType::Version), Version);
  return Out;
}

std::string SidecarPath(const std::string &DriverPath) {
  return std::filesystem::path(DriverPath).replace_extension(".ffsinfo").string();
}

}  // namespace ZelmoFirmwareImage
