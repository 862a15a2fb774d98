// zelmo-fwimage: reading Debian's OVMF image and small built images, inserting and removing
// drivers, the faults verify finds in single-byte corruptions of a rebuilt image, and the bad
// input every command refuses without writing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "FirmwareImageFixture.h"
#include "RowName.h"
#include "Tools/ZelmoFirmwareImage/Commands.h"

namespace {

namespace FI = ZelmoFirmwareImage;
namespace FS = std::filesystem;
using namespace FirmwareImageFixture;

// The sizes, file counts and offsets asserted further down, such as 0x348000 and 112 files,
// describe the image at this path. A differently built image here would need new numbers
// throughout.
constexpr const char *kOvmf = "/usr/share/OVMF/OVMF_CODE_4M.fd";
// The two GUIDs differ in their last digit only, which is enough to make the drivers distinct
// files. Tests insert with these strings through Sidecar and pass the same strings to remove.
constexpr const char *kRecorderGuid = "8C4F6A1E-1234-4CDE-9ABC-0123456789AB";
constexpr const char *kDriverGuid = "8C4F6A1E-1234-4CDE-9ABC-0123456789AC";

// Debian's image comes with the package list of the test script; in CI its absence is a failure.
#define REQUIRE_OVMF()                                                                   \
  do {                                                                                   \
    if (!FS::exists(kOvmf)) {                                                            \
      if (std::getenv("CI") != nullptr) {                                                \
        FAIL() << kOvmf << " is missing (package ovmf) and CI is set";                   \
      }                                                                                  \
      GTEST_SKIP() << kOvmf << " is missing: install Debian's ovmf package to run this"; \
    }                                                                                    \
  } while (0)

// Replaces whatever the path held. The stream closes when the function returns, so the bytes are
// in the file before a following Tool call opens it.
void WriteBytes(const FS::path &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// The temporary stream is closed at the end of the statement, so the text is complete on disk when
// the function returns.
void WriteText(const FS::path &Path, const std::string &Text) { std::ofstream(Path) << Text; }

Bytes ReadBytes(const FS::path &Path) { return FI::ReadFileBytes(Path.string()); }

std::string Sidecar(const char *Guid, const char *Name, const std::string &Depex = "TRUE") {
  return std::string("# from the module's configuration\nguid = ") + Guid + "\nname = " + Name +
         "\nversion = 1.0\ndepex = " + Depex + "\n";
}

// What one run of the tool gave back. The tests expect status 0 for success, 1 when verify found
// faults, and 2 when a command refused its input or its arguments.
struct RESULT {
  int Status;
  std::string Out;
  std::string Err;
};

// Runs the tool inside the test process with both streams captured in memory, so a test can check
// the exit status, the listing and the messages separately.
RESULT Tool(const std::vector<std::string> &Arguments) {
  std::ostringstream Out, Err;
  const int Status = FI::RunTool(Arguments, Out, Err);
  return {Status, Out.str(), Err.str()};
}

// A folder of its own per test, removed afterwards.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the chosen name over the six X characters in place, so it needs a mutable
    // string and cannot be given a literal.
    std::string Template = (FS::temp_directory_path() / "fwimage-XXXXXX").string();
    Path_ = ::mkdtemp(Template.data());
  }
  // Runs also when a failed ASSERT or a skip returns early from the test, so the folder goes with
  // its images, drivers and subfolders on those paths too.
  ~Folder() { FS::remove_all(Path_); }
  FS::path operator/(const std::string &Name) const { return Path_ / Name; }
  const FS::path &Path() const { return Path_; }

  // A driver and its sidecar; returns the driver's path.
  std::string Driver(const std::string &Name, const Bytes &Image, const std::string &Info) const {
    // Both files share the stem because only the .efi path goes on the command line; the tool
    // looks for the .ffsinfo beside it. The missing-sidecar row relies on this by deleting one of
    // the pair.
    WriteBytes(Path_ / (Name + ".efi"), Image);
    WriteText(Path_ / (Name + ".ffsinfo"), Info);
    return (Path_ / (Name + ".efi")).string();
  }

 private:
  FS::path Path_;
};

// Finds the volume by content, the first one holding a file of type 0x05 (DXE core), since its
// index differs between images: 2 in Debian's and 1 in the small one. The reference points into
// Target, which must outlive it.
const FI::Volume &DxeOf(const FI::Image &Target) {
  for (const FI::Volume *V : FI::AllVolumes(Target)) {
    for (const FI::File &F : V->Files) {
      if (F.Type == 0x05) {
        return *V;
      }
    }
  }
  // Throwing makes the calling test fail at once; there is no volume to return a reference to.
  throw std::runtime_error("no DXE volume");
}

// Lists the files in volume order, so comparing two lists checks both presence and position. A
// file without a user-interface name, such as a pad, appears under its type's name, and two of
// those look alike.
std::vector<std::string> Names(const FI::Volume &V) {
  std::vector<std::string> Out;
  for (const FI::File &F : V.Files) {
    Out.push_back(F.UiName.empty() ? FI::FileTypeName(F.Type) : F.UiName);
  }
  return Out;
}

// Looks at the given sections alone and does not descend into nested ones. The result points into
// List and is null when none of them is LZMA, so callers assert on it before use.
const FI::Section *FindLzma(const std::vector<FI::Section> &List) {
  for (const FI::Section &S : List) {
    if (S.IsLzma) {
      return &S;
    }
  }
  return nullptr;
}

// The rebuilt OVMF image with the recorder and the driver first, made once per build of this
// test (keyed by the executable's time stamp) and shared by the processes ctest starts.
const Bytes &RebuiltOvmf() {
  // Two levels of cache: this static serves repeated calls within a process, and the file beside
  // the executable serves other processes. Callers that alter the image must take a copy, as the
  // corruption test does.
  static Bytes Cached;
  if (!Cached.empty()) {
    return Cached;
  }
  // The type is written with its struct keyword because stat is also the name of the function.
  // Calling it on the link follows it, so the times are those of the test binary itself.
  struct stat Self {};
  ::stat("/proc/self/exe", &Self);
  // Seconds and nanoseconds of the modification time are part of the name, so a newly linked test
  // looks for a different file and does not pick up an image made by older code.
  const FS::path Cache = FS::path(FS::read_symlink("/proc/self/exe")).parent_path() /
                         ("FirmwareImageTests-rebuilt-" + std::to_string(Self.st_mtim.tv_sec) + "-" +
                          std::to_string(Self.st_mtim.tv_nsec) + ".fd");
  if (!FS::exists(Cache)) {
    // Copies made by earlier builds of this test are stale.
    for (const auto &Entry : FS::directory_iterator(Cache.parent_path())) {
      if (Entry.path().filename().string().rfind("FirmwareImageTests-rebuilt-", 0) == 0) {
        // The overload with an error code keeps a stale copy that cannot be deleted from throwing.
        // A leftover costs disk space but is not read, since its name differs.
        std::error_code Ignored;
        FS::remove(Entry.path(), Ignored);
      }
    }
    // The drivers are needed during the insert alone, so their folder ends with this block. The
    // output is written next to the executable and stays.
    Folder Work;
    const std::string Recorder =
        Work.Driver("ZelmoPerformanceRecorderDxe", MinimalPe(), Sidecar(kRecorderGuid, "ZelmoPerformanceRecorderDxe"));
    const std::string Driver = Work.Driver("ZelmoPerformanceMeasurementDxe", MinimalPe(0x8664, 0x20B, 11, 0x400),
                                           Sidecar(kDriverGuid, "ZelmoPerformanceMeasurementDxe"));
    // TheSameInputsGiveTheSameBytes repeats this command with the same drivers in the same order.
    // A change to the images, sidecars or options here must be made there as well, or the two
    // results differ.
    const RESULT Done = Tool({"insert", kOvmf, "--output", Cache.string(), "--first", Recorder, Driver});
    if (Done.Status != 0) {
      // The ASSERT macros return without a value and cannot be used in a function that returns a
      // reference, so failure is reported by an exception.
      throw std::runtime_error("insert failed: " + Done.Err);
    }
  }
  Cached = ReadBytes(Cache);
  return Cached;
}

// Pins how the reader sees an image it did not build: volume order, nesting, LZMA properties and
// unpacked size. ExpectInsertedAsAsked later requires the same LZMA values of the rebuilt image.
TEST(FirmwareImageOvmf, DebiansImagePassesVerifyAndReadsAsItIsMade) {
  REQUIRE_OVMF();
  const RESULT Verified = Tool({"verify", kOvmf});
  EXPECT_EQ(Verified.Status, 0) << Verified.Err;
  EXPECT_EQ(Verified.Err, "");

  const FI::Image Target = FI::ReadImage(ReadBytes(kOvmf));
  const std::vector<const FI::Volume *> Volumes = FI::AllVolumes(Target);
  // AllVolumes lists nested volumes ahead of the next top-level one: index 0 is the outer volume,
  // 2 the DXE volume packed inside it, and 3 the SEC volume. In Image::Volumes, which has the top
  // level alone, that SEC volume is index 1.
  ASSERT_EQ(Volumes.size(), 4u);
  EXPECT_EQ(Volumes[0]->Length, 0x348000u);
  EXPECT_EQ(Volumes[2]->Length, 0xC00000u);
  EXPECT_EQ(Volumes[2]->Files.size(), 112u);
  // The SEC volume starts exactly where the outer one ends, so this offset equals the length
  // checked for volume 0.
  EXPECT_EQ(Volumes[3]->Offset, 0x348000u);
  const FI::Section *Lzma = FindLzma(Volumes[0]->Files[1].Sections);
  ASSERT_NE(Lzma, nullptr);
  // In LZMA's encoding 0x5D is 93 = (2 * 5 + 0) * 9 + 3: two position bits, no literal position
  // bits and three literal context bits. The dictionary below is 16 MiB.
  EXPECT_EQ(Lzma->Lzma.Properties, 0x5D);
  EXPECT_EQ(Lzma->Lzma.DictionarySize, 1u << 24);
  EXPECT_EQ(Target.UnpackedBytes, 0xCE0090u);

  const RESULT Listed = Tool({"list", kOvmf});
  EXPECT_NE(Listed.Out.find("a priori: DevicePathDxe PcdDxe AmdSevDxe FvbServicesRuntimeDxe"), std::string::npos)
      << Listed.Out;
}

// Every file that was there keeps its bytes and its offset modulo its alignment; the new files
// sit where asked; the repacked section carries the real size and the original properties.
void ExpectInsertedAsAsked(const Bytes &Original, const Bytes &Rebuilt, bool First) {
  // Original and Rebuilt are parsed separately, and files are paired by GUID and not by index,
  // because an insertion at the front shifts the positions. First says which end of the DXE volume
  // the drivers were asked for.
  const FI::Image Before = FI::ReadImage(Original);
  const FI::Image After = FI::ReadImage(Rebuilt);
  EXPECT_EQ(After.Faults, std::vector<std::string>{});
  // The image describes a flash part of fixed size, so an insertion must use up free space and not
  // lengthen the file.
  ASSERT_EQ(Rebuilt.size(), Original.size());
  const FI::Volume &Old = DxeOf(Before);
  const FI::Volume &New = DxeOf(After);
  std::vector<std::string> Expected = Names(Old);
  const std::vector<std::string> Inserted = {"ZelmoPerformanceRecorderDxe", "ZelmoPerformanceMeasurementDxe"};
  // With First, the position is begin() + 1: the file at index 0 is the pad with the volume's
  // extended header, and it keeps its place. The drivers are expected in command-line order,
  // recorder before measurement.
  Expected.insert(First ? Expected.begin() + 1 : Expected.end(), Inserted.begin(), Inserted.end());
  EXPECT_EQ(Names(New), Expected);
  for (const FI::File &F : Old.Files) {
    // Pad files are left out because a new layout may resize, add or drop them to fill the gaps.
    if (F.Type == 0xF0) {
      continue;
    }
    const auto Same =
        std::find_if(New.Files.begin(), New.Files.end(), [&](const FI::File &G) { return G.Name == F.Name; });
    ASSERT_NE(Same, New.Files.end()) << FI::FormatGuid(F.Name);
    EXPECT_EQ(Same->Raw, F.Raw) << F.UiName;
    // Files may move, but only by whole multiples of their alignment. With 0x80, a file at 0x68
    // has its data at 0x80; it may go to 0xE8, as 0xE8 % 0x80 is again 0x68, but not to 0xF0,
    // which would put the data at 0x108.
    EXPECT_EQ(Same->Offset % F.Alignment(), F.Offset % F.Alignment()) << F.UiName;
  }
  // Every volume besides the edited one and the outer that holds it is untouched.
  const auto OldVolumes = FI::AllVolumes(Before);
  const auto NewVolumes = FI::AllVolumes(After);
  ASSERT_EQ(OldVolumes.size(), NewVolumes.size());
  for (std::size_t Index = 0; Index < OldVolumes.size(); Index++) {
    EXPECT_EQ(NewVolumes[Index]->Length, OldVolumes[Index]->Length);
    // AllVolumes points into the parsed image, so comparing addresses singles out the edited
    // volume. The depth test passes over top-level volumes, because the outer one was repacked;
    // the SEC volume is skipped with them and is compared on its own at the end.
    if (OldVolumes[Index] != &Old && NewVolumes[Index]->Depth != 0) {
      EXPECT_EQ(NewVolumes[Index]->Raw, OldVolumes[Index]->Raw) << "volume " << Index;
    }
  }
  const FI::Section *Lzma = FindLzma(FI::AllVolumes(After)[0]->Files[1].Sections);
  ASSERT_NE(Lzma, nullptr);
  // Reads the header again from the section's raw bytes, at the data offset just past the section
  // header, so the check covers what was written out.
  const std::optional<FI::LzmaHeader> Header =
      FI::ReadLzmaHeader(Lzma->Raw.data() + Lzma->DataOffset, Lzma->Raw.size() - Lzma->DataOffset);
  ASSERT_TRUE(Header);
  // The same size as in Debian's image: the DXE volume keeps its length when files are added, so
  // the data to be packed does not grow. An encoder that left the size unknown would fail here.
  EXPECT_EQ(Header->UnpackedSize, 0xCE0090u);
  EXPECT_EQ(Header->Properties.Properties, 0x5D);
  EXPECT_EQ(Header->Properties.DictionarySize, 1u << 24);
  EXPECT_EQ(After.Volumes.back().Raw, Before.Volumes.back().Raw) << "the SEC volume";
}

TEST(FirmwareImageOvmf, InsertFirstPutsTheDriversAfterTheExtendedHeaderPad) {
  REQUIRE_OVMF();
  ExpectInsertedAsAsked(ReadBytes(kOvmf), RebuiltOvmf(), true);
}

// Covers what the insertion at the front does not: the default position at the end, a runtime
// driver (subsystem 12) and a dependency on a protocol GUID in place of TRUE.
TEST(FirmwareImageOvmf, InsertLastAppendsAndRemoveGivesTheOriginalVolumeBack) {
  REQUIRE_OVMF();
  Folder Work;
  const std::string Recorder =
      Work.Driver("ZelmoPerformanceRecorderDxe", MinimalPe(), Sidecar(kRecorderGuid, "ZelmoPerformanceRecorderDxe"));
  const std::string Driver =
      Work.Driver("ZelmoPerformanceMeasurementDxe", MinimalPe(0x8664, 0x20B, 12, 0x400),
                  Sidecar(kDriverGuid, "ZelmoPerformanceMeasurementDxe", "26BACCB1-6F42-11D4-BCE7-0080C73C8881"));
  const std::string Output = (Work / "last.fd").string();
  const RESULT Done = Tool({"insert", kOvmf, "--output", Output, Recorder, Driver});
  ASSERT_EQ(Done.Status, 0) << Done.Err;
  ExpectInsertedAsAsked(ReadBytes(kOvmf), ReadBytes(Output), false);

  const RESULT Removed =
      Tool({"remove", Output, "--output", (Work / "removed.fd").string(), kRecorderGuid, kDriverGuid});
  ASSERT_EQ(Removed.Status, 0) << Removed.Err;
  const FI::Image Original = FI::ReadImage(ReadBytes(kOvmf));
  const FI::Image Back = FI::ReadImage(ReadBytes(Work / "removed.fd"));
  // Comparing the raw volume shows that the files are gone and that headers, pads and free space
  // are back byte for byte. The whole images are not compared, as the LZMA section was packed anew
  // and need not match Debian's packing.
  EXPECT_EQ(DxeOf(Back).Raw, DxeOf(Original).Raw);
}

// The drivers lie in a different temporary folder from the one RebuiltOvmf used, and the run
// happens at another time, so equality also shows that neither paths nor the clock reach the
// output.
TEST(FirmwareImageOvmf, TheSameInputsGiveTheSameBytes) {
  REQUIRE_OVMF();
  Folder Work;
  const std::string Recorder =
      Work.Driver("ZelmoPerformanceRecorderDxe", MinimalPe(), Sidecar(kRecorderGuid, "ZelmoPerformanceRecorderDxe"));
  const std::string Driver = Work.Driver("ZelmoPerformanceMeasurementDxe", MinimalPe(0x8664, 0x20B, 11, 0x400),
                                         Sidecar(kDriverGuid, "ZelmoPerformanceMeasurementDxe"));
  const RESULT Again = Tool({"insert", kOvmf, "--output", (Work / "again.fd").string(), "--first", Recorder, Driver});
  ASSERT_EQ(Again.Status, 0) << Again.Err;
  EXPECT_TRUE(ReadBytes(Work / "again.fd") == RebuiltOvmf());
}

// One byte changed in the rebuilt image, and the line verify must print for it.
struct CORRUPTION {
  const char *Name;
  // A function and not a number, because most offsets depend on where the parsed image has its
  // files and free space.
  std::function<std::size_t(const FI::Image &)> Where;  // the byte's offset in the image
  // The mask must not be zero, or the byte stays as it was. The masks are chosen to hit particular
  // bits, such as the alignment bits of a file's attributes.
  std::uint8_t Xor;
  // Only part of the expected output. One changed byte may break several rules, a header field and
  // that header's checksum for instance, and verify may then print other lines too.
  const char *Fault;
};

// The FV_IMAGE file is the second file of Debian's outer volume, at 0x78. In the small images it
// is the first, so this helper does not suit them.
std::size_t HolderFile(const FI::Image &Target) { return Target.Volumes[0].Files[1].Offset; }

// From the holder at 0x78, bytes 16 and 17 are the checksums, 19 the attributes, 20 to 22 the size
// and 23 the state; the section follows at 24, its LZMA data 24 further. The masks give the
// numbers in the messages: state 0xF8 ^ 0x04 is 0xFC, data checksum 0xAA ^ 0x01 is 0xAB, section
// data offset 0x18 ^ 0x10 is 0x8. Mask 0x40 in a size's top byte adds 0x400000, more than the
// 0x348000-byte volume holds.
const CORRUPTION kOvmfCorruptions[] = {
    {"outer volume header checksum", [](const FI::Image &) { return std::size_t{50}; }, 0x01,
     "volume header checksum does not hold (offset 0x0)"},
    {"outer volume block map", [](const FI::Image &) { return std::size_t{57}; }, 0x01, "volume block map covers"},
    {"FV_IMAGE file header checksum", [](const FI::Image &T) { return HolderFile(T) + 16; }, 0x01,
     "file header checksum does not hold (offset 0x78, file GUID 9E21FD93-9C72-4C15-8C4B-E77F1DB2D792)"},
    {"FV_IMAGE file data checksum", [](const FI::Image &T) { return HolderFile(T) + 17; }, 0x01,
     "file data checksum is 0xAB, not 0xAA"},
    {"FV_IMAGE file state bit", [](const FI::Image &T) { return HolderFile(T) + 23; }, 0x04,
     "file state 0xFC is not a valid file's under erase polarity 1"},
    {"FV_IMAGE file alignment", [](const FI::Image &T) { return HolderFile(T) + 19; }, 0x10,
     "file data at 0x90 is not aligned to its 0x80 bytes"},
    {"FV_IMAGE file size", [](const FI::Image &T) { return HolderFile(T) + 22; }, 0x40, "file size"},
    {"LZMA section length", [](const FI::Image &T) { return HolderFile(T) + 24 + 2; }, 0x40, "section length"},
    {"LZMA header unpacked size", [](const FI::Image &T) { return HolderFile(T) + 24 + 24 + 5; }, 0x01, "LZMA"},
    {"GUID-defined section data offset", [](const FI::Image &T) { return HolderFile(T) + 24 + 20; }, 0x10,
     "GUID-defined section data offset 0x8 is outside the section"},
    {"SEC core header checksum", [](const FI::Image &T) { return T.Volumes[1].Offset + 0x78 + 16; }, 0x80,
     "file header checksum does not hold (offset 0x348078"},
    {"free space of the outer volume", [](const FI::Image &T) { return T.Volumes[0].FreeOffset + 0x100; }, 0x01,
     "free space holds a byte other than the erase value"},
};

class FirmwareImageCorruption : public ::testing::TestWithParam<CORRUPTION> {};

TEST_P(FirmwareImageCorruption, VerifyFailsWithTheFaultNamed) {
  REQUIRE_OVMF();
  // A copy, so the change does not reach the image that RebuiltOvmf hands to later tests in this
  // process.
  Bytes Image = RebuiltOvmf();
  const std::size_t At = GetParam().Where(FI::ReadImage(Image));
  Image[At] ^= GetParam().Xor;
  Folder Work;
  WriteBytes(Work / "corrupt.fd", Image);
  const RESULT Verified = Tool({"verify", (Work / "corrupt.fd").string()});
  // Status 1 and not 2: verify could read the image and reports what it found, whereas 2 stands
  // for input a command refuses.
  EXPECT_EQ(Verified.Status, 1) << Verified.Err;
  EXPECT_NE(Verified.Err.find(GetParam().Fault), std::string::npos) << Verified.Err;
  // rfind with position 0 tests for a prefix, so the output must begin with the tool's name and
  // the path of the file at fault.
  EXPECT_EQ(Verified.Err.rfind("zelmo-fwimage: " + (Work / "corrupt.fd").string() + ": ", 0), 0u) << Verified.Err;
}

INSTANTIATE_TEST_SUITE_P(RebuiltOvmf, FirmwareImageCorruption, ::testing::ValuesIn(kOvmfCorruptions), RowName());

// One byte of the small image's rebuilt DXE volume changed and the volume repacked: the faults
// inside a compressed volume, where the firmware hangs on them without a word.
struct INNER_CORRUPTION {
  const char *Name;
  // Offsets count from the start of the unpacked DXE volume, since the byte is changed before the
  // volume is packed again.
  std::function<std::size_t(const FI::Volume &)> Where;  // offset in the DXE volume
  std::uint8_t Xor;
  const char *Fault;
};

// V must hold a file whose user-interface name is "Added"; the result of the search is used
// without a check. The test inserts that file before any row asks for it.
const FI::File &Inserted(const FI::Volume &V) {
  return *std::find_if(V.Files.begin(), V.Files.end(), [](const FI::File &F) { return F.UiName == "Added"; });
}

// The added file starts with a 24-byte header and a 6-byte dependency section padded to 8. Its
// first opcode is thus at 24 + 4, where 0x06 ^ 0x0A gives the unknown 0x0C, and the PE32 section
// starts at 24 + 8. That section is 0x404 bytes long, and mask 0x10 in its second length byte
// makes it 0x1404. The terminator row counts 16 back from the file's end, so it depends on the
// version text that follows the name.
const INNER_CORRUPTION kInnerCorruptions[] = {
    {"inserted file header checksum", [](const FI::Volume &V) { return Inserted(V).Offset + 16; }, 0x01,
     "file header checksum does not hold (offset 0x"},
    {"inserted file state bit", [](const FI::Volume &V) { return Inserted(V).Offset + 23; }, 0x02,
     "is not a valid file's"},
    {"inserted depex opcode", [](const FI::Volume &V) { return Inserted(V).Offset + 24 + 4; }, 0x0A,
     "dependency expression has unknown opcode"},
    {"inserted PE32 section length", [](const FI::Volume &V) { return Inserted(V).Offset + 24 + 8 + 1; }, 0x10,
     "section length"},
    {"inserted user-interface terminator",
     [](const FI::Volume &V) { return Inserted(V).Size + Inserted(V).Offset - 16; }, 0x41,
     "user-interface section holds no terminated UCS-2 text"},
    {"DXE volume header checksum", [](const FI::Volume &) { return std::size_t{51}; }, 0x01,
     "volume header checksum does not hold (offset 0x0 in volume 1)"},
    {"DXE volume free space", [](const FI::Volume &V) { return V.Length - 1; }, 0x01,
     "free space holds a byte other than the erase value 0xFF (offset 0xFFFF in volume 1)"},
};

class FirmwareImageInnerCorruption : public ::testing::TestWithParam<INNER_CORRUPTION> {};

TEST_P(FirmwareImageInnerCorruption, VerifyFindsItThroughTheLzmaSection) {
  Folder Work;
  // Uses the small built image, so these rows run without Debian's package.
  WriteBytes(Work / "small.fd", PackedImage(DxeVolume()));
  const std::string Added = Work.Driver("Added", MinimalPe(), Sidecar("5A1E7000-3412-7856-9ABC-DEF0000000AA", "Added"));
  ASSERT_EQ(Tool({"insert", (Work / "small.fd").string(), "--output", (Work / "rebuilt.fd").string(), Added}).Status,
            0);
  const FI::Image Rebuilt = FI::ReadImage(ReadBytes(Work / "rebuilt.fd"));
  Bytes Dxe = DxeOf(Rebuilt).Raw;
  Dxe[GetParam().Where(DxeOf(Rebuilt))] ^= GetParam().Xor;
  // Only the DXE volume carries the changed byte. PackedImage compresses it and builds the outer
  // volume around it afresh, so the outer checksums hold and the fault can be found only by
  // unpacking.
  WriteBytes(Work / "corrupt.fd", PackedImage(Dxe));
  const RESULT Verified = Tool({"verify", (Work / "corrupt.fd").string()});
  EXPECT_EQ(Verified.Status, 1) << Verified.Err;
  EXPECT_NE(Verified.Err.find(GetParam().Fault), std::string::npos) << Verified.Err;
}

INSTANTIATE_TEST_SUITE_P(RebuiltSmallImage, FirmwareImageInnerCorruption, ::testing::ValuesIn(kInnerCorruptions),
                         RowName());

// Bad input: exit status 2, the line that names what and where, and no output file.
struct BAD_INPUT {
  // Every row of this kind expects status 2, so the row itself holds just the preparation and part
  // of the message.
  const char *Name;
  // Prepares the folder and returns the command line; "OUT" is the output it must not write.
  std::function<std::vector<std::string>(const Folder &)> Prepare;
  const char *Message;
  // Rows that build their own input set this to false and run even where Debian's image is not
  // installed.
  bool NeedsOvmf = true;
};

// Gives the test a private, altered copy of Debian's image as input.fd. An empty Change yields a
// plain copy, which the rows that aim the output at the input need, as they must not name the
// installed image.
std::string OvmfWith(const Folder &Work, const std::function<void(Bytes &)> &Change) {
  Bytes Image = ReadBytes(kOvmf);
  Change(Image);
  WriteBytes(Work / "input.fd", Image);
  return (Work / "input.fd").string();
}

// Writes a recorder with a good sidecar, so a row that passes a different image has that image as
// the one thing to refuse.
std::string Recorder(const Folder &Work, const Bytes &Image = MinimalPe()) {
  return Work.Driver("ZelmoPerformanceRecorderDxe", Image, Sidecar(kRecorderGuid, "ZelmoPerformanceRecorderDxe"));
}

// Builds the command line without running it. OUT is only named here and not created, so finding
// it afterwards means the tool wrote it.
std::vector<std::string> InsertInto(const std::string &Image, const Folder &Work, std::vector<std::string> Drivers) {
  std::vector<std::string> Line = {"insert", Image, "--output", (Work / "OUT").string()};
  Line.insert(Line.end(), Drivers.begin(), Drivers.end());
  return Line;
}

// The counterpart of Recorder: the driver image is good and the sidecar is the part under test.
// Its stem is Broken, which the expected messages carry with the line number.
std::vector<std::string> WithSidecar(const Folder &Work, const std::string &Info) {
  return InsertInto(kOvmf, Work, {Work.Driver("Broken", MinimalPe(), Info)});
}

// The preparations are functions that run inside the test, after the check for Debian's image, so
// building this table reads no files. Numbers in the messages follow from the inputs: MinimalPe()
// is 0x200 + 0x200 = 0x400 bytes, and cutting the image to 0x200000 leaves less than the 0x348000
// its first volume claims.
const BAD_INPUT kBadInputs[] = {
    {"an input without end",
     [](const Folder &) {
       // The device delivers bytes without end and has no useful size, so the reader must stop by
       // counting what it has read.
       return std::vector<std::string>{"verify", "/dev/zero"};
     },
     "/dev/zero: larger than 0x10000000 bytes, more than any flash image or driver holds", false},
    {"not a firmware image", [](const Folder &W) { return InsertInto(Recorder(W), W, {Recorder(W)}); },
     "ZelmoPerformanceRecorderDxe.efi: not a firmware image: no firmware volume header in its 0x400 bytes"},
    {"truncated volume",
     [](const Folder &W) { return InsertInto(OvmfWith(W, [](Bytes &I) { I.resize(0x200000); }), W, {Recorder(W)}); },
     "truncated volume: its header gives 0x348000 bytes, 0x200000 remain (offset 0x0)"},
    {"a checksum that does not hold",
     [](const Folder &W) { return InsertInto(OvmfWith(W, [](Bytes &I) { I[0x78 + 16] ^= 1; }), W, {Recorder(W)}); },
     "file header checksum does not hold (offset 0x78, file GUID 9E21FD93-9C72-4C15-8C4B-E77F1DB2D792)"},
    {"unknown compression",
     [](const Folder &W) { return InsertInto(OvmfWith(W, [](Bytes &I) { I[0x78 + 24 + 4] ^= 1; }), W, {Recorder(W)}); },
     "unknown compression: GUID-defined section EE4E5899-3914-4259-9D6E-DC7BD79403CF requires processing the tool "
     "cannot do (offset 0x78, file GUID 9E21FD93-9C72-4C15-8C4B-E77F1DB2D792, file offset 0x0)"},
    {"no DXE volume",
     [](const Folder &W) {
       // Cutting off the first 0x348000 bytes removes the outer volume with the DXE volume packed
       // in it. The SEC volume remains, so the input is still a firmware image, but one with
       // nowhere to insert a driver.
       return InsertInto(OvmfWith(W, [](Bytes &I) { I.erase(I.begin(), I.begin() + 0x348000); }), W, {Recorder(W)});
     },
     "no DXE volume found: no volume holds a file of type DXE_CORE"},
    {"driver that is an application",
     [](const Folder &W) { return InsertInto(kOvmf, W, {Recorder(W, MinimalPe(0x8664, 0x20B, 10))}); },
     "ZelmoPerformanceRecorderDxe.efi: not a boot-service or runtime driver: subsystem 10 (an application), not 11 or "
     "12"},
    {"driver for IA32", [](const Folder &W) { return InsertInto(kOvmf, W, {Recorder(W, MinimalPe(0x014C))}); },
     "not an x64 image: machine 0x14C, not 0x8664"},
    {"driver that is PE32",
     [](const Folder &W) { return InsertInto(kOvmf, W, {Recorder(W, MinimalPe(0x8664, 0x10B))}); },
     "not a PE32+ image: optional header magic 0x10B, not 0x20B"},
    {"driver that is no PE image", [](const Folder &W) { return InsertInto(kOvmf, W, {Recorder(W, Bytes(100, 'x'))}); },
     "not a PE image: no MZ header"},
    {"GUID already in the volume",
     [](const Folder &W) { return WithSidecar(W, Sidecar("D6A2CB7F-6A18-4E2F-B43B-9920A733700A", "Broken")); },
     "file GUID D6A2CB7F-6A18-4E2F-B43B-9920A733700A of "},
    {"GUID given twice",
     [](const Folder &W) {
       // The file names and module names differ and the GUID alone is shared, so the duplicate has
       // to be found by GUID among the drivers given, before comparing them with the volume.
       return InsertInto(kOvmf, W, {Recorder(W), W.Driver("Other", MinimalPe(), Sidecar(kRecorderGuid, "Other"))});
     },
     "given twice"},
    {"result that does not fit in the DXE volume",
     [](const Folder &W) { return InsertInto(kOvmf, W, {Recorder(W, MinimalPe(0x8664, 0x20B, 11, 0x800000, true))}); },
     "the files do not fit in volume 2 by 0x"},
    {"result that does not fit once packed",
     [](const Folder &W) {
       // The driver's 0x9200 bytes fit in the 0x10000-byte DXE volume, but their noise hardly
       // compresses and the outer volume has 0x8000 bytes. The failure therefore comes from volume
       // 0, after the packing, and not from volume 1.
       WriteBytes(W / "small.fd", PackedImage(DxeVolume()));
       return InsertInto((W / "small.fd").string(), W, {Recorder(W, MinimalPe(0x8664, 0x20B, 11, 0x9000, true))});
     },
     "the files do not fit in volume 0 by 0x", false},
    {"output equal to the input",
     [](const Folder &W) {
       const std::string Input = OvmfWith(W, [](Bytes &) {});
       return std::vector<std::string>{"insert", Input, "--output", Input, Recorder(W)};
     },
     "the output is the input image"},
    {"output equal to the input under another spelling",
     [](const Folder &W) {
       const std::string Input = OvmfWith(W, [](Bytes &) {});
       // The folder has to exist for the path through sub/.. to resolve. The two paths then differ
       // as text but name one file, so comparing strings would not be enough.
       FS::create_directory(W / "sub");
       return std::vector<std::string>{"remove", Input, "--output", (W / "sub" / ".." / "input.fd").string(),
                                       kRecorderGuid};
     },
     "the output is the input image"},
    {"output that is a hard link to the input",
     [](const Folder &W) {
       const std::string Input = OvmfWith(W, [](Bytes &) {});
       // A hard link has a path of its own that no normalising turns into the other, so the tool
       // has to compare the files' identity. The link is made in the same folder because hard
       // links cannot cross file systems.
       FS::create_hard_link(Input, W / "link.fd");
       return std::vector<std::string>{"insert", Input, "--output", (W / "link.fd").string(), Recorder(W)};
     },
     "the output is the input image"},
    {"GUID to remove that is not there",
     [](const Folder &W) {
       return std::vector<std::string>{"remove", kOvmf, "--output", (W / "OUT").string(), kRecorderGuid};
     },
     "no file GUID 8C4F6A1E-1234-4CDE-9ABC-0123456789AB in the image"},
    {"missing sidecar",
     [](const Folder &W) {
       // Recorder writes the driver and its sidecar together; deleting the sidecar afterwards
       // leaves a good image as the only file.
       const std::string Driver = Recorder(W);
       FS::remove(W / "ZelmoPerformanceRecorderDxe.ffsinfo");
       return InsertInto(kOvmf, W, {Driver});
     },
     "ZelmoPerformanceRecorderDxe.ffsinfo: cannot open the driver's sidecar"},
    {"sidecar line without a value",
     [](const Folder &W) { return WithSidecar(W, "guid = 8C4F6A1E-1234-4CDE-9ABC-0123456789AD\nname\n"); },
     "Broken.ffsinfo:2: expected \"key = value\", found \"name\""},
    {"sidecar GUID that is not one",
     [](const Folder &W) { return WithSidecar(W, "# x\nguid = 8C4F6A1E-1234-4CDE-9ABC-0123456789\n"); },
     "Broken.ffsinfo:2: \"8C4F6A1E-1234-4CDE-9ABC-0123456789\" is not a GUID"},
    {"sidecar with an unknown key",
     [](const Folder &W) { return WithSidecar(W, Sidecar(kDriverGuid, "Broken") + "size = 3\n"); },
     "Broken.ffsinfo:6: unknown key \"size\""},
    {"sidecar with a key twice",
     [](const Folder &W) { return WithSidecar(W, Sidecar(kDriverGuid, "Broken") + "name = Again\n"); },
     "Broken.ffsinfo:6: key \"name\" given twice"},
    {"sidecar without a version",
     [](const Folder &W) { return WithSidecar(W, "guid = 8C4F6A1E-1234-4CDE-9ABC-0123456789AD\nname = Broken\n"); },
     "Broken.ffsinfo:0: no \"version\" line"},
    {"sidecar depex word that is no GUID",
     [](const Folder &W) { return WithSidecar(W, Sidecar(kDriverGuid, "Broken", "TRUE AND")); },
     "Broken.ffsinfo:5: depex \"TRUE\" is neither TRUE nor a protocol GUID"},
    {"unknown option",
     [](const Folder &W) {
       // Appending at the end is what insert does without --first, and there is no option that
       // spells it out.
       return std::vector<std::string>{"insert", kOvmf, "--output", (W / "OUT").string(), "--last"};
     },
     "insert: unknown option --last"},
};

class FirmwareImageBadInput : public ::testing::TestWithParam<BAD_INPUT> {};

TEST_P(FirmwareImageBadInput, IsRefusedWithNothingWritten) {
  if (GetParam().NeedsOvmf) {
    REQUIRE_OVMF();
  }
  Folder Work;
  // Prepare runs before the folder is recorded, so the input files it creates count as present and
  // not as something the tool left behind.
  const std::vector<std::string> Line = GetParam().Prepare(Work);
  std::vector<FS::path> Present;
  for (const auto &Entry : FS::directory_iterator(Work.Path())) {
    Present.push_back(Entry.path());
  }
  // A directory iterator gives its entries in no particular order, so both lists are sorted before
  // they are compared.
  std::sort(Present.begin(), Present.end());
  std::vector<Bytes> Contents;
  for (const FS::path &Path : Present) {
    // A subfolder gets an empty entry, which keeps Contents at the same indexes as Present.
    Contents.push_back(FS::is_regular_file(Path) ? ReadBytes(Path) : Bytes{});
  }
  const RESULT Refused = Tool(Line);
  EXPECT_EQ(Refused.Status, 2) << Refused.Err;
  EXPECT_NE(Refused.Err.find(GetParam().Message), std::string::npos) << Refused.Err;
  EXPECT_EQ(Refused.Err.rfind("zelmo-fwimage: ", 0), 0u) << Refused.Err;
  EXPECT_EQ(Refused.Out, "");
  // Nothing new in the folder (no output, no temporary file) and nothing changed.
  std::vector<FS::path> After;
  for (const auto &Entry : FS::directory_iterator(Work.Path())) {
    After.push_back(Entry.path());
  }
  std::sort(After.begin(), After.end());
  // The lists must match exactly, so an output, a leftover temporary file and a deleted input
  // would each show up here.
  EXPECT_EQ(After, Present);
  for (std::size_t Index = 0; Index < Present.size(); Index++) {
    if (FS::is_regular_file(Present[Index])) {
      // The names alone would not reveal an input overwritten in place, which is the risk in the
      // rows where the output is the input under one name or another.
      EXPECT_TRUE(ReadBytes(Present[Index]) == Contents[Index]) << Present[Index];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Item, FirmwareImageBadInput, ::testing::ValuesIn(kBadInputs), RowName());

// Reading stops at its limits, whatever the input claims or holds.
TEST(FirmwareImageLimits, ADecompressionBombStopsAtTheUnpackedLimit) {
  const Bytes Zeros(std::size_t{4} << 20, 0);
  // Four MiB of zeros pack into so few bytes that the section fits in a 0x4000-byte volume. The
  // size of the packed image therefore gives no hint of what it unpacks to.
  const Bytes Bomb = Volume({FfsFile(9, 0x02, Sections({LzmaSection(Zeros)}))}, 0x4000);
  // At most 1 MiB unpacked and 8 levels of nesting. The first is a quarter of the 0x400000 bytes
  // the stream's header declares.
  const FI::Limits Small{std::size_t{1} << 20, 8};
  try {
    FI::ReadImage(Bomb, Small);
    FAIL() << "read a bomb past the limit";
  } catch (const FI::Error &Problem) {
    EXPECT_NE(std::string(Problem.what()).find("unpacks to 0x400000 bytes, beyond the limit of 0x100000"),
              std::string::npos)
        << Problem.what();
  }
  // The same stream claiming an unknown size is stopped by the decoder at the limit.
  Bytes Unsized = Bomb;
  // Volume header 0x48, file header 24, GUID-defined section header 24, then the LZMA properties
  // byte and 4-byte dictionary size: the 8-byte unpacked size starts at 0x7D.
  const std::size_t SizeField = 0x48 + 24 + 24 + 5;
  for (int Index = 0; Index < 8; Index++) {
    // All ones is how an LZMA header says that the size is unknown. With no declared size to
    // compare with the limit, the output has to be counted while decoding, hence the different
    // message.
    Unsized[SizeField + Index] = 0xFF;
  }
  try {
    FI::ReadImage(Unsized, Small);
    FAIL() << "read an unsized bomb past the limit";
  } catch (const FI::Error &Problem) {
    EXPECT_NE(std::string(Problem.what()).find("unpacks to more than the limit of 0x100000"), std::string::npos)
        << Problem.what();
  }
}

// The firmware's decoder hangs on an LZMA header whose size is "unknown", as liblzma's own
// "alone" encoder writes it.
TEST(FirmwareImageLzma, AHeaderWithoutTheRealSizeIsAFault) {
  Bytes Image = PackedImage(DxeVolume());
  const FI::Image Clean = FI::ReadImage(Image);
  // In the small image the holder is the first file and its LZMA section the first section, unlike
  // Debian's image with a pad in front.
  const FI::Section &Lzma = Clean.Volumes[0].Files[0].Sections[0];
  ASSERT_TRUE(Lzma.IsLzma);
  const std::size_t SizeField = Clean.Volumes[0].Files[0].Offset + 24 + Lzma.DataOffset + 5;
  // The header is 13 bytes: 1 for properties, 4 for the dictionary size and 8 for the unpacked
  // size. The value 0x10004 is the 0x10000-byte DXE volume plus the 4-byte header of the section
  // around it, which confirms that SizeField points at the right bytes.
  EXPECT_EQ(FI::ReadLzmaHeader(Image.data() + SizeField - 5, 13)->UnpackedSize, 0x10004u);
  std::fill(Image.begin() + static_cast<std::ptrdiff_t>(SizeField),
            Image.begin() + static_cast<std::ptrdiff_t>(SizeField + 8), 0xFF);
  // The image is still read; the unknown size is recorded as a fault and not thrown, so verify can
  // report it along with others.
  const FI::Image Unsized = FI::ReadImage(Image);
  ASSERT_FALSE(Unsized.Faults.empty());
  EXPECT_EQ(Unsized.Faults[0].rfind("LZMA header carries no unpacked size, which the firmware's decoder needs", 0), 0u)
      << Unsized.Faults[0];
}

TEST(FirmwareImageLimits, EncapsulationsNestedPastTheDepthLimitAreRefused) {
  Bytes Inner = FI::BuildSection(0x19, Bytes(4, 1));
  // Wraps a raw section in ten compression sections, each with a 4-byte length and a zero byte for
  // "not compressed". Nothing expands, so the depth limit alone can stop the reader.
  for (int Level = 0; Level < 10; Level++) {
    Bytes Data = {0, 0, 0, 0, 0};
    PutLe(Data, 0, Inner.size(), 4);
    Data.insert(Data.end(), Inner.begin(), Inner.end());
    Inner = FI::BuildSection(0x01, Data);
  }
  const Bytes Deep = Volume({FfsFile(9, 0x02, Inner)}, 0x1000);
  EXPECT_THROW(FI::ReadImage(Deep, {std::size_t{1} << 20, 8}), FI::Error);
  // Ten levels pass under a limit of exactly ten, so the limit is inclusive; together with the
  // refusal at 8 this shows that the nesting is otherwise well formed.
  const FI::Image Read = FI::ReadImage(Deep, {std::size_t{1} << 20, 10});
  EXPECT_EQ(Read.Faults, std::vector<std::string>{});
}

// Size is the whole file with its 24-byte header, so it must be at least 24 or the subtraction
// wraps round. It must also fit the 24-bit size field, as the file is built without the large
// form.
Bytes PadFile(std::size_t Size) {
  return FI::BuildFile(
      Guid{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, 0xF0, 0,
      Bytes(Size - 24, 0xFF), 0xFF, false);
}

TEST(FirmwareImageLayout, ExistingFilesKeepTheirAlignmentAndTheVolumeTopFileStaysAtTheTop) {
  // A DXE core, a file whose data is 4 KiB-aligned behind a pad, and a volume top file that ends
  // the volume behind another pad, as a SEC volume has it.
  const Bytes Core = FfsFile(1, 0x05, Sections({FI::BuildSection(0x10, Bytes(300, 0xC3))}));
  // The alignment is in bits 3 to 5 of the attributes: 0x28 >> 3 is 5, the code for 4 KiB. It
  // applies to the file's data and not to its header.
  const Bytes Aligned =
      FI::BuildFile(NumberedGuid(3), 0x07, 0x28, Sections({FI::BuildSection(0x10, Bytes(64, 1))}), 0xFF, false);
  const Bytes Top = FI::BuildFile(FI::kVolumeTopFile, 0x01, 0, Bytes(0x100 - 24, 0x5A), 0xFF, false);
  // The core takes 24 + 4 + 300 = 0x148 bytes and ends at 0x190. The pad after it is 0x1000 - 24 -
  // 0x190 = 0xE58 bytes, which puts the aligned file's header at 0xFE8 and its data at 0x1000.
  // That file ends at 0x1044, rounded to 0x1048, where the second pad starts and runs to 0x3F00.
  const std::size_t CoreEnd = (0x48 + Core.size() + 7) / 8 * 8;
  const std::size_t AlignedEnd = (0x1000 - 24 + Aligned.size() + 7) / 8 * 8;
  const Bytes Image =
      Volume({Core, PadFile(0x1000 - 24 - CoreEnd), Aligned, PadFile(0x3F00 - AlignedEnd), Top}, 0x4000);
  FI::Image Target = FI::ReadImage(Image);
  ASSERT_EQ(Target.Faults, std::vector<std::string>{});
  ASSERT_EQ(Target.Volumes[0].Files.size(), 5u);
  ASSERT_EQ(Target.Volumes[0].Files[4].Offset, 0x3F00u);

  FI::Driver Added{"Added.efi", {NumberedGuid(7), "Added", "1.0", {}}, MinimalPe(0x8664, 0x20B, 11, 0x30)};
  // The last argument asks for the front. This volume has no extended-header pad to stay behind,
  // so the new file is expected ahead of the core.
  FI::InsertDrivers(Target, {Added}, true);
  const FI::Image After = FI::ReadImage(FI::WriteImage(Target));
  EXPECT_EQ(After.Faults, std::vector<std::string>{});
  const std::vector<FI::File> &Files = After.Volumes[0].Files;
  std::vector<std::string> Order;
  for (const FI::File &F : Files) {
    // The last four digits of the 36-character GUID are enough to tell these files apart; pads are
    // shown by type.
    Order.push_back(F.Type == 0xF0 ? "pad" : FI::FormatGuid(F.Name).substr(32));
  }
  EXPECT_EQ(Order, (std::vector<std::string>{"0007", "0001", "pad", "0003", "pad", "8F09"}));
  // The offset is that of the header, so 24 is added to reach the data, which is what has to lie
  // on the 4 KiB boundary.
  EXPECT_EQ((Files[3].Offset + 24) % 0x1000, 0u);
  EXPECT_EQ(Files.back().Offset, 0x3F00u);
}

// The gap a layout leaves before a file that cannot move, and what the pad file filling it must
// be. Either the edited image reads without a fault with one pad file of exactly the gap, or the
// edit is refused with the reason.
struct PAD_GAP {
  const char *Name;
  // Builds its image when the test runs and not when the table is set up, which matters for the
  // rows with volumes of over 16 MiB.
  std::function<FI::Image()> Edited;  // read and edited, ready to be written
  // The size expected of the single pad file, header included. Rows that expect a refusal leave it
  // at 0, as the test does not reach it.
  std::size_t Gap;
  const char *Refusal;  // nullptr: written
};

// 16 MiB plus 4 KiB: room for the largest gap, 0x1000008, with the 0x48-byte volume header before
// it and a small top file behind it, while remaining a multiple of 4 KiB.
constexpr std::size_t kLargeVolume = 0x1001000;

// A volume whose first file (GUID 5, 0x100 bytes) goes, leaving Gap bytes before the volume top
// file at the end.
FI::Image TopFileAfterRemoval(std::size_t Gap, const Guid &FileSystem) {
  // The gap is made from two neighbours, this file and a pad of Gap - 0x100 bytes. Each stays
  // below the 24-bit size limit, and the space they leave together can exceed it.
  const Bytes Removed = FfsFile(5, 0x01, Bytes(0x100 - 24, 0x11));
  // Sized to run from 0x48 + Gap to the end of the volume, so the top file cannot move to narrow
  // the gap. Gap must be a multiple of 8, the boundary files start at.
  const Bytes Top =
      FI::BuildFile(FI::kVolumeTopFile, 0x01, 0, Bytes(kLargeVolume - 0x48 - Gap - 24, 0x5A), 0xFF, false);
  FI::Image Target = FI::ReadImage(Volume({Removed, PadFile(Gap - 0x100), Top}, kLargeVolume, FileSystem));
  EXPECT_EQ(Target.Faults, std::vector<std::string>{});
  FI::RemoveFiles(Target, {NumberedGuid(5)});
  return Target;
}

// The volume's first file comes out 8 bytes shorter, as a repacked LZMA section can, in front of
// a file that must stay where it is.
FI::Image FirstFileShrunk(Bytes Image) {
  FI::Image Target = FI::ReadImage(std::move(Image));
  EXPECT_EQ(Target.Faults, std::vector<std::string>{});
  FI::File &First = Target.Volumes[0].Files[0];
  // The data shrinks by 8 bytes and keeps its 24-byte header. A 0x40-byte file at 0x48 then ends
  // at 0x80 while its neighbour stays at 0x88, leaving 8 bytes, too few for a pad file's header.
  First.Raw = FI::BuildFile(First.Name, First.Type, 0, Bytes(First.Size - 24 - 8, 0x22), 0xFF, false);
  First.Size = First.Raw.size();
  // The file was changed directly and not through InsertDrivers or RemoveFiles, so the volume has
  // to be marked by hand for WriteImage to lay it out again.
  FI::MarkDirty(Target, Target.Volumes[0]);
  return Target;
}

// A volume whose pad file right after a 0x40-byte file holds the volume's extended header.
Bytes WithExtendedHeaderPad() {
  Bytes Pad = PadFile(0x40);
  const Guid Name = NumberedGuid(0x77);
  // The extended header is the pad's data: the volume's 16-byte name and then its own size, 16 + 4
  // = 20.
  std::copy(Name.Value.begin(), Name.Value.end(), Pad.begin() + 24);
  PutLe(Pad, 24 + 16, 20, 4);
  Bytes Image = Volume({FfsFile(6, 0x01, Bytes(0x40 - 24, 0x33)), Pad}, 0x1000);
  // The volume header gives the extended header's offset: 0x48 for itself, 0x40 for the first file
  // and 24 for the pad's header make 0xA0. This fixed reference is why the pad cannot move when
  // the file before it shrinks.
  PutLe(Image, 52, 0x48 + 0x40 + 24, 2);
  // Volume summed the header before the offset was set, so the checksum is made again. Its own
  // field must be zero during the sum; the value stored then brings the 16-bit words to zero, as
  // ReadImage requires for an image without faults.
  PutLe(Image, 50, 0, 2);
  std::uint16_t Sum = 0;
  for (std::size_t Index = 0; Index < 0x48; Index += 2) {
    Sum = static_cast<std::uint16_t>(Sum + (Image[Index] | Image[Index + 1] << 8));
  }
  PutLe(Image, 50, static_cast<std::uint16_t>(0x10000 - Sum), 2);
  return Image;
}

// A 24-bit size reaches 0xFFFFFF, and files start at multiples of 8, so 0xFFFFF8 is the largest
// gap an ordinary pad file can fill. From 0x1000000 on it needs the large form, which exists in
// FFS3 only, so the same gap is written there and refused in FFS2.
const PAD_GAP kPadGaps[] = {
    {"just under 16 MiB", [] { return TopFileAfterRemoval(0xFFFFF8, FI::kFfs3FileSystem); }, 0xFFFFF8, nullptr},
    {"exactly 16 MiB", [] { return TopFileAfterRemoval(0x1000000, FI::kFfs3FileSystem); }, 0x1000000, nullptr},
    {"just over 16 MiB", [] { return TopFileAfterRemoval(0x1000008, FI::kFfs3FileSystem); }, 0x1000008, nullptr},
    {"exactly 16 MiB in FFS2", [] { return TopFileAfterRemoval(0x1000000, FI::kFfs2FileSystem); }, 0,
     "a gap of 0x1000000 bytes in volume 0 needs a pad file larger than FFS2 allows"},
    {"8 bytes before the extended header's pad", [] { return FirstFileShrunk(WithExtendedHeaderPad()); }, 0,
     "a gap of 0x8 bytes at 0x80 in volume 0, before file GUID FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF, is too small "
     "for a pad file's 24-byte header"},
    {"8 bytes before the volume top file",
     [] {
       // The first file takes 0x40 bytes and the top file the rest of the volume, so no free space
       // is left that could absorb the 8 bytes.
       return FirstFileShrunk(
           Volume({FfsFile(6, 0x01, Bytes(0x40 - 24, 0x33)),
                   FI::BuildFile(FI::kVolumeTopFile, 0x01, 0, Bytes(0x1000 - 0x48 - 0x40 - 24, 0x5A), 0xFF, false)},
                  0x1000));
     },
     0, "a gap of 0x8 bytes at 0x80 in volume 0, before file GUID 1BA0062E-C779-4582-8566-336AE8F78F09, is too small"},
};

class FirmwareImagePadGap : public ::testing::TestWithParam<PAD_GAP> {};

TEST_P(FirmwareImagePadGap, IsFilledExactlyOrRefused) {
  FI::Image Target = GetParam().Edited();
  if (GetParam().Refusal != nullptr) {
    try {
      // The refusal comes from writing and not from the edit: the gap becomes known once the files
      // are laid out.
      FI::WriteImage(Target);
      FAIL() << "written";
    } catch (const FI::Error &Problem) {
      EXPECT_NE(std::string(Problem.what()).find(GetParam().Refusal), std::string::npos) << Problem.what();
    }
    return;
  }
  const FI::Image After = FI::ReadImage(FI::WriteImage(Target));
  EXPECT_EQ(After.Faults, std::vector<std::string>{});
  const std::vector<FI::File> &Files = After.Volumes[0].Files;
  // One pad and the top file. Two pads in a row, or a leftover from the old one, would change this
  // count.
  ASSERT_EQ(Files.size(), 2u);
  EXPECT_EQ(Files[0].Type, 0xF0);
  EXPECT_EQ(Files[0].Size, GetParam().Gap);
  // Above 0xFFFFFF the header grows from 24 to 32 bytes to hold a 64-bit size. Those 8 bytes are
  // part of the gap, so the size checked above stays equal to it.
  EXPECT_EQ(Files[0].HeaderSize, GetParam().Gap > 0xFFFFFF ? 32u : 24u);
  EXPECT_EQ(Files[1].Offset, 0x48 + GetParam().Gap);
}

INSTANTIATE_TEST_SUITE_P(Gaps, FirmwareImagePadGap, ::testing::ValuesIn(kPadGaps), RowName());

// The DXE volume behind each kind of encapsulation the tool repacks.
struct ENCAPSULATION {
  const char *Name;
  // Takes a finished run of sections and returns what goes in the FV_IMAGE file. A plain function
  // pointer is enough, as the lambdas capture nothing.
  Bytes (*Wrap)(const Bytes &Sections);
};

// The nested row needs the repacking to go from the inside out, since the CRC covers the
// compressed bytes. The bare row returns its input and leaves the volume section directly in the
// file.
const ENCAPSULATION kEncapsulations[] = {
    {"LZMA section", [](const Bytes &Inner) { return LzmaSection(Inner); }},
    {"CRC32 section", [](const Bytes &Inner) { return Crc32Section(Inner); }},
    {"uncompressed compression section", [](const Bytes &Inner) { return UncompressedSection(Inner); }},
    {"LZMA inside CRC32", [](const Bytes &Inner) { return Crc32Section(Sections({LzmaSection(Inner)})); }},
    {"bare FV_IMAGE section", [](const Bytes &Inner) { return Inner; }},
};

class FirmwareImageEncapsulation : public ::testing::TestWithParam<ENCAPSULATION> {};

TEST_P(FirmwareImageEncapsulation, InsertRepacksItAndTheResultReadsClean) {
  Folder Work;
  // The DXE volume is 0x4000 bytes here and the outer one 0x8000, because the wrappings that do
  // not compress need room for the whole volume.
  const Bytes Holder =
      FfsFile(9, 0x0B, Sections({GetParam().Wrap(Sections({FI::BuildSection(0x17, DxeVolume(0x4000))}))}));
  WriteBytes(Work / "image.fd", Volume({Holder}, 0x8000));
  // Checked before the insertion, so that a fault found afterwards comes from the repacking and
  // not from the wrapping built here.
  ASSERT_EQ(Tool({"verify", (Work / "image.fd").string()}).Status, 0);
  const std::string Added = Work.Driver("Added", MinimalPe(), Sidecar("5A1E7000-3412-7856-9ABC-DEF0000000AA", "Added"));
  const RESULT Done = Tool({"insert", (Work / "image.fd").string(), "--output", (Work / "new.fd").string(), Added});
  ASSERT_EQ(Done.Status, 0) << Done.Err;
  const FI::Image Before = FI::ReadImage(ReadBytes(Work / "image.fd"));
  const FI::Image After = FI::ReadImage(ReadBytes(Work / "new.fd"));
  EXPECT_EQ(After.Faults, std::vector<std::string>{});
  EXPECT_EQ(Names(DxeOf(After)), (std::vector<std::string>{"Core", "Existing", "Added"}));
  // Compares the outermost section only. Its type, defining GUID and attributes must survive the
  // repacking, as they tell the firmware how to open it.
  const FI::Section &Old = Before.Volumes[0].Files[0].Sections[0];
  const FI::Section &New = After.Volumes[0].Files[0].Sections[0];
  EXPECT_EQ(New.Type, Old.Type);
  EXPECT_EQ(New.Definition, Old.Definition);
  EXPECT_EQ(New.GuidAttributes, Old.GuidAttributes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FirmwareImageEncapsulation, ::testing::ValuesIn(kEncapsulations), RowName());

TEST(FirmwareImageFfs3, ALargeFileReadsInAnFfs3VolumeAndIsAFaultInFfs2) {
  // The data alone is 0x1000000 bytes, one more than a 24-bit size can express, so the file is
  // built in the large form. With its 32-byte header it comes to 0x1000020.
  const Bytes Large = FI::BuildFile(NumberedGuid(4), 0x01, 0, Bytes(0x1000000, 0x11), 0xFF, true);
  ASSERT_EQ(Large[19] & FI::kFileAttributeLarge, FI::kFileAttributeLarge);
  const FI::Image Ffs3 = FI::ReadImage(Volume({Large}, 0x1002000, FI::kFfs3FileSystem));
  EXPECT_EQ(Ffs3.Faults, std::vector<std::string>{});
  ASSERT_EQ(Ffs3.Volumes[0].Files.size(), 1u);
  EXPECT_EQ(Ffs3.Volumes[0].Files[0].Size, 0x1000020u);
  EXPECT_EQ(Ffs3.Volumes[0].Files[0].HeaderSize, 32u);

  const FI::Image Ffs2 = FI::ReadImage(Volume({Large}, 0x1002000));
  // Exactly one fault: the large header is still understood in an FFS2 volume and reported once,
  // and does not set off further faults from a misread size.
  ASSERT_EQ(Ffs2.Faults.size(), 1u);
  EXPECT_EQ(Ffs2.Faults[0].rfind("large file in a volume whose file system is not FFS3 (offset 0x48", 0), 0u)
      << Ffs2.Faults[0];
}

// Removing a file that holds a volume frees that volume and every file in it, the ones that
// bear the same GUID included, while the command still walks the volumes.
TEST(FirmwareImageCommands, RemovingTheFileThatHoldsAVolumeTakesTheVolumeWithIt) {
  // Number 9 is also the GUID that PackedImage gives the holder, so in the second case the file to
  // remove exists both outside and inside the volume that goes with it.
  const Bytes SameName = FfsFile(9, 0x07, Sections({FI::BuildSection(0x10, Bytes(64, 0x90)), Ui("Twin")}));
  const struct {
    const char *Name;
    Bytes Image;
  } kImages[] = {
      {"the DXE volume's holder", PackedImage(DxeVolume())},
      {"a holder whose volume holds its twin",
       PackedImage(
           Volume({FfsFile(1, 0x05, Sections({FI::BuildSection(0x10, Bytes(256, 0xC3))})), SameName}, 0x10000))},
  };
  for (const auto &Case : kImages) {
    SCOPED_TRACE(Case.Name);
    Folder Work;
    WriteBytes(Work / "image.fd", Case.Image);
    // This is NumberedGuid(9) as text. The first three fields are little-endian, so the bytes 5A
    // 1E 70 00 read 00701E5A and 12 34 reads 3412, while the last eight bytes keep their order.
    const RESULT Removed = Tool({"remove", (Work / "image.fd").string(), "--output", (Work / "removed.fd").string(),
                                 "00701E5A-3412-7856-9ABC-DEF000000009"});
    ASSERT_EQ(Removed.Status, 0) << Removed.Err;
    // The whole output is compared, so the twin inside the removed volume must not give a second
    // line.
    EXPECT_EQ(Removed.Out, "removed 00701E5A-3412-7856-9ABC-DEF000000009\n");
    const FI::Image After = FI::ReadImage(ReadBytes(Work / "removed.fd"));
    EXPECT_EQ(After.Faults, std::vector<std::string>{});
    ASSERT_EQ(FI::AllVolumes(After).size(), 1u);
    EXPECT_TRUE(After.Volumes[0].Files.empty());
  }
}

TEST(FirmwareImageCommands, ListJsonNamesEveryVolumeAndFileOfTheSmallImage) {
  Folder Work;
  WriteBytes(Work / "small.fd", PackedImage(DxeVolume()));
  const RESULT Listed = Tool({"list", (Work / "small.fd").string(), "--json"});
  ASSERT_EQ(Listed.Status, 0) << Listed.Err;
  // The offset counts within the unpacked data, where the volume follows its section's 4-byte
  // header, and not within the flash image. The parent is file number 9 of volume 0, and 65536 is
  // the DXE volume's 0x10000.
  EXPECT_NE(Listed.Out.find("\"index\": 1, \"offset\": 4, \"parentVolume\": 0, \"parentFile\": "
                            "\"00701E5A-3412-7856-9ABC-DEF000000009\", \"size\": 65536"),
            std::string::npos)
      << Listed.Out;
  EXPECT_NE(
      Listed.Out.find("\"guid\": \"00701E5A-3412-7856-9ABC-DEF000000002\", \"type\": \"DRIVER\", \"typeCode\": 7, "
                      "\"alignment\": 8, \"name\": \"Existing\"}"),
      std::string::npos)
      << Listed.Out;
}

TEST(FirmwareImageCommands, EveryLevelHasHelpAndUsageErrorsExitTwo) {
  for (const char *Command : {"list", "verify", "insert", "remove"}) {
    const RESULT Help = Tool({Command, "--help"});
    EXPECT_EQ(Help.Status, 0) << Command;
    EXPECT_EQ(Help.Out.rfind(std::string("usage: zelmo-fwimage ") + Command, 0), 0u) << Help.Out;
    // A command without arguments is an error and not a request for help, but its message has to
    // mention --help.
    const RESULT Bare = Tool({Command});
    EXPECT_EQ(Bare.Status, 2) << Command;
    EXPECT_NE(Bare.Err.find("--help"), std::string::npos) << Bare.Err;
  }
  EXPECT_EQ(Tool({"--help"}).Status, 0);
  EXPECT_EQ(Tool({}).Status, 2);
  EXPECT_EQ(Tool({"frobnicate"}).Status, 2);
}

TEST(FirmwareImageDriver, DepexIsPushAndBetweenEachProtocolThenEnd) {
  // The text also exercises the parser: a remark after a value is cut off, and a GUID may stand in
  // braces.
  FI::DriverInfo Info = FI::ParseDriverInfo(
      "guid = 8C4F6A1E-1234-4CDE-9ABC-0123456789AB\nname = X\nversion = 2.5 # why\n"
      "depex = 26BACCB1-6F42-11D4-BCE7-0080C73C8881 {26BACCB3-6F42-11D4-BCE7-0080C73C8881} "
      "665E3FF6-46CC-11D4-9A38-0090273FC14D\n",
      "X.ffsinfo");
  ASSERT_EQ(Info.Depex.size(), 3u);
  const Bytes Data = FI::DriverFileData(MinimalPe(), Info);
  // A section starts with its length in 3 little-endian bytes, header included, and then its type.
  // Here that is 4 + 3 * 17 + 2 + 1 = 58: three pushes with a GUID each, two ANDs and the end.
  const std::size_t DepexSize = Data[0] | Data[1] << 8 | Data[2] << 16;
  ASSERT_EQ(Data[3], 0x13);
  Bytes Code(Data.begin() + 4, Data.begin() + static_cast<std::ptrdiff_t>(DepexSize));
  std::vector<std::uint8_t> Opcodes;
  // A push (0x02) is followed by its 16-byte GUID, so the step is 17; the other opcodes take one
  // byte. Without the jump, bytes of the GUIDs would be collected as opcodes.
  for (std::size_t Index = 0; Index < Code.size(); Index += Code[Index] == 0x02 ? 17 : 1) {
    Opcodes.push_back(Code[Index]);
  }
  // The expression is in postfix order: push, push, AND, push, AND, end. Each AND joins the newest
  // protocol with the result so far, so n protocols need n - 1 of them.
  EXPECT_EQ(Opcodes, (std::vector<std::uint8_t>{0x02, 0x02, 0x03, 0x02, 0x03, 0x08}));
  // The first push takes bytes 0 to 16 and the second opcode is at 17, so the second GUID starts
  // at 18. It is the one given in braces, and it must come out in the order given.
  EXPECT_EQ(FI::FormatGuid(FI::ReadGuid(Code.data() + 18)), "26BACCB3-6F42-11D4-BCE7-0080C73C8881");
  EXPECT_EQ(Info.Version, "2.5");
}

}  // namespace
