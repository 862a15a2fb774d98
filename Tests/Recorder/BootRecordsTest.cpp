// The recorder's own records of the boot on the simulated firmware: each image loaded and how it
// is named, the regions around StartImage and ConnectController and what the wrappers pass
// through, the table's CRC32, a wrapper installed after ours, and the share of the log.
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/FirmwareVolumeBlock.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceRecorder.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "DriverBoot.h"
#include "FreshRecorder.h"
#include "Feature/ZelmoPerformanceRecorderDxe/BootRecords.h"
#include "Feature/ZelmoPerformanceRecorderDxe/RecorderLog.h"
#include "PcdFixture.h"
#include "RowName.h"
#include "Simulator/LegacyBoards.h"
#include "VolumeBytes.h"
#include "Simulator/PerformanceRecorder.h"

namespace {

// The model's own copies of what the recorder must use.
const EFI_GUID kExGuid = PERFORMANCE_EX_PROTOCOL_GUID;
const EFI_GUID kRecorderGuid = ZELMO_PERFORMANCE_RECORDER_PROTOCOL_GUID;
const EFI_GUID kVolumeGuid = {0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
const EFI_GUID kDevicePathGuid = {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
const EFI_GUID kToTextGuid = {0x8B843E20, 0x8132, 0x4852, {0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C}};
// The upper 16 bits mark a record as the recorder's own, the lower 16 give its kind: 1 for a load,
// 2 for a start, 3 for a connect.
constexpr UINT32 kLoaded = 0x5A520001;
constexpr UINT32 kStarted = 0x5A520002;
constexpr UINT32 kConnected = 0x5A520003;

using BYTES = std::vector<std::uint8_t>;

// A node is its type, its subtype and a 16-bit length, low byte first, that includes these four
// bytes. Data may be at most 65531 bytes long, or the length would not fit.
void AddNode(BYTES &Path, std::uint8_t Type, std::uint8_t SubType, const BYTES &Data) {
  const std::size_t Length = 4 + Data.size();
  Path.insert(Path.end(), {Type, SubType, static_cast<std::uint8_t>(Length), static_cast<std::uint8_t>(Length >> 8)});
  Path.insert(Path.end(), Data.begin(), Data.end());
}

// Writes the low byte of each character first and ends with a two-byte null: "AB" becomes 41 00 42
// 00 00 00. Working in bytes lets the text start at an odd offset.
BYTES Utf16(const std::u16string &Text) {
  BYTES Data;
  for (char16_t Character : Text) {
    Data.push_back(static_cast<std::uint8_t>(Character));
    Data.push_back(static_cast<std::uint8_t>(Character >> 8));
  }
  Data.insert(Data.end(), {0, 0});
  return Data;
}

// A path of file-path nodes, then the end node. An odd start makes every node unaligned.
BYTES FilePath(const std::vector<std::u16string> &Parts, bool Unaligned = false) {
  // The one spare byte in front puts the first node at index 1, so the caller has to add 1 to
  // data() for an unaligned path.
  BYTES Path(Unaligned ? 1 : 0);
  for (const auto &Part : Parts) {
    AddNode(Path, 0x04, 0x04, Utf16(Part));
  }
  // The end node is what stops a walk along the path; without it the reader would run past the
  // buffer.
  AddNode(Path, 0x7F, 0xFF, {});
  return Path;
}

// One node holding the file's 16-byte GUID, 20 bytes in all, and the 4-byte end node.
BYTES FvFilePath(const EFI_GUID &File) {
  BYTES Path;
  BYTES Guid(sizeof(File));
  std::memcpy(Guid.data(), &File, sizeof(File));
  AddNode(Path, 0x04, 0x06, Guid);
  AddNode(Path, 0x7F, 0xFF, {});
  return Path;
}

// A PE32+ image whose debug directory has one CodeView entry of Signature naming Pdb.
BYTES PeImage(const std::string &Pdb, const char *Signature = "RSDS", std::uint32_t PeOffset = 0x80) {
  // A buffer of zeros in which just the fields on the way to the PDB path are filled in: the
  // headers at PeOffset, the debug entry at 0x200, the CodeView data at 0x240. The path and its
  // null must fit into what is left after 0x240.
  BYTES Image(0x400);
  auto Put16 = [&](std::size_t At, std::uint16_t Value) { std::memcpy(&Image[At], &Value, 2); };
  auto Put32 = [&](std::size_t At, std::uint32_t Value) { std::memcpy(&Image[At], &Value, 4); };
  Put16(0, 0x5A4D);
  // The field at 0x3C of the DOS header says where the PE header is, and is written even if it
  // points too far.
  Put32(0x3C, PeOffset);
  // With PeOffset at 0x3F0 the headers would end at 1008 + 192 = 1200, past the 1024 bytes of the
  // image. The image then goes back with nothing but that pointer, which a reader has to reject
  // before following it.
  if (PeOffset + 24 + 112 + 56 > Image.size()) {
    return Image;
  }
  std::memcpy(&Image[PeOffset], "PE\0\0", 4);
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const std::size_t Optional = PeOffset + 24;
  Put16(Optional, 0x20B);
  // Sixteen data directories follow, 8 bytes apiece from offset 112. The debug directory has index
  // 6, which puts its address at 112 + 48 = 160 and its size of 28, one entry, right after it.
  Put32(Optional + 108, 16);
  Put32(Optional + 112 + 6 * 8, 0x200);
  Put32(Optional + 112 + 6 * 8 + 4, 28);
  // An RSDS entry has a 4-byte signature, a 16-byte GUID and a 4-byte age before the path, 24 in
  // all; the older NB10 form has 16.
  const std::size_t PathAt = std::strcmp(Signature, "NB10") == 0 ? 16 : 24;
  // Type 2 is CodeView. The size covers the bytes before the path, the path and its null, and the
  // address is relative to the image's base, as for an image already loaded.
  Put32(0x200 + 12, 2);
  Put32(0x200 + 16, static_cast<std::uint32_t>(PathAt + Pdb.size() + 1));
  Put32(0x200 + 20, 0x240);
  std::memcpy(&Image[0x240], Signature, 4);
  std::memcpy(&Image[0x240 + PathAt], Pdb.c_str(), Pdb.size() + 1);
  return Image;
}

// A firmware volume whose files have the USER_INTERFACE names given, read as the PI standard
// says: into the caller's buffer, cut to fit with a warning.
struct FAKE_VOLUME {
  // Must stay the first member: ReadSection gets a pointer to it and casts that back to the
  // FAKE_VOLUME around it.
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol{};
  EFI_GUID File{};
  std::u16string Name;
  // Returned before the arguments are looked at, so a failing volume answers this to whatever it
  // is asked.
  EFI_STATUS Failure = EFI_SUCCESS;
  bool CallerBuffer = true;  // false: a volume that allocates its own buffer all the same

  static EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                       EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *BufferSize,
                                       UINT32 *Authentication) {
    auto *Self = reinterpret_cast<FAKE_VOLUME *>(const_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(This));
    if (Self->Failure != EFI_SUCCESS) {
      return Self->Failure;
    }
    // 0x15 is the user-interface section. A null buffer is refused because this model expects the
    // caller to bring one; the recorder must therefore pass its own.
    if (!Sim::SameGuid(*NameGuid, Self->File) || Type != 0x15 || Instance != 0 || *Buffer == nullptr) {
      return EFI_NOT_FOUND;
    }
    *Authentication = 0;
    const BYTES Data = Utf16(Self->Name);
    if (!Self->CallerBuffer) {
      *Buffer = Sim::Firmware::Active().AllocateFromPool(Data.size());
    }
    // A name longer than the buffer is cut without its null, since the null is the last thing in
    // Data. The caller has to end the text itself.
    const std::size_t Copied = Data.size() < *BufferSize ? Data.size() : *BufferSize;
    std::memcpy(*Buffer, Data.data(), Copied);
    const bool Cut = Copied < Data.size();
    *BufferSize = Cut ? *BufferSize : Data.size();
    // The warning is not an error status: the bytes that did fit are valid, and a long name can
    // still be used in part.
    return Cut ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
  }
  FAKE_VOLUME() { Protocol.ReadSection = ReadSection; }
};

// The block protocol of a volume that lies in memory, or does not.
struct FAKE_BLOCK {
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL Protocol{};
  VolumeBytesFor::BYTES Volume;
  EFI_FVB_ATTRIBUTES_2 Attributes = EFI_FVB2_MEMORY_MAPPED;

  static FAKE_BLOCK *Of(CONST EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This) {
    return reinterpret_cast<FAKE_BLOCK *>(const_cast<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *>(This));
  }
  static EFI_STATUS EFIAPI GetAttributes(CONST EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                         EFI_FVB_ATTRIBUTES_2 *Attributes) {
    *Attributes = Of(This)->Attributes;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetPhysicalAddress(CONST EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *This,
                                              EFI_PHYSICAL_ADDRESS *Address) {
    if ((Of(This)->Attributes & EFI_FVB2_MEMORY_MAPPED) == 0) {
      return EFI_UNSUPPORTED;
    }
    *Address = reinterpret_cast<UINTN>(Of(This)->Volume.data());
    return EFI_SUCCESS;
  }
  FAKE_BLOCK() {
    Protocol.GetAttributes = GetAttributes;
    Protocol.GetPhysicalAddress = GetPhysicalAddress;
  }
};

const EFI_GUID kFileGuid = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};

class BootRecords : public FreshRecorder<::testing::Test> {
 protected:
  // Called by the tests themselves and not from a SetUp, because the settings, a rival recorder or
  // a failure must be in place before the driver starts. An ASSERT that fails here leaves just
  // this function, with Ex and Recorder still null.
  void Load() {
    ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
    Ex = static_cast<PERFORMANCE_EX_PROTOCOL *>(Host.InterfaceOn(Host.HandlesWith(kExGuid).at(0), kExGuid));
    Recorder = static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(
        Host.InterfaceOn(Host.HandlesWith(kRecorderGuid).at(0), kRecorderGuid));
  }

  // Walks the log by index from 0 until GetGaugeEx refuses, and copies the records so that later
  // changes do not show in them. Reading has an effect of its own: a connected controller gets its
  // name when its record is first read.
  std::vector<GAUGE_DATA_ENTRY_EX> Log() {
    std::vector<GAUGE_DATA_ENTRY_EX> Records;
    VOID *Entry = nullptr;
    for (UINTN Key = 0; Ex->GetGaugeEx(Key, &Entry) == EFI_SUCCESS; Key++) {
      Records.push_back(*static_cast<GAUGE_DATA_ENTRY_EX *>(Entry));
    }
    return Records;
  }

  // Filters a fresh walk of the log, so the order of the records is kept and the naming on the
  // first read happens here as well.
  std::vector<GAUGE_DATA_ENTRY_EX> Of(UINT32 Identifier) {
    std::vector<GAUGE_DATA_ENTRY_EX> Records;
    for (const auto &Record : Log()) {
      if (Record.Identifier == Identifier) {
        Records.push_back(Record);
      }
    }
    return Records;
  }

  ZELMO_BOOT_RECORD_STATISTICS Counts() {
    ZELMO_BOOT_RECORD_STATISTICS Result{};
    EXPECT_EQ(Recorder->GetBootRecordStatistics(Recorder, &Result), EFI_SUCCESS);
    return Result;
  }

  // The image points into a copy that Paths owns. The bytes stay where they are when Paths grows,
  // because its elements are moved and keep their buffers.
  EFI_HANDLE LoadWithPath(const BYTES &Path) {
    Paths.push_back(Path);
    EFI_LOADED_IMAGE_PROTOCOL Fields{};
    Fields.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Paths.back().data());
    return Host.LoadImage(Fields);
  }

  FreshBoot Boot;
  PcdGuard Values;
  Sim::Q35Board Board;
  Sim::Firmware Host;
  PERFORMANCE_EX_PROTOCOL *Ex = nullptr;
  ZELMO_PERFORMANCE_RECORDER_PROTOCOL *Recorder = nullptr;
  std::vector<BYTES> Paths;  // the device paths and images the loaded images point into
};

// ---- Naming: the first source that exists, in this order: the firmware-volume file's
// USER_INTERFACE section, the device path's file name, the debug directory's PDB, "unnamed".
struct NAMING_CASE {
  const char *Name;
  const char16_t *Ui;       // the volume's name for the file; nullptr: no volume on the device
  EFI_STATUS VolumeStatus;  // what the volume's ReadSection answers
  bool Fv;                  // the image's path is the volume file's
  // Empty without Fv means that the image has no device path at all.
  std::vector<std::u16string> File;
  std::string Pdb;
  // Anything but RSDS or NB10 makes an entry whose path must not be used.
  const char *Signature;
  // Where the image says its PE header is; 0x3F0 puts the headers past its end.
  std::uint32_t PeOffset;
  std::string Expected;
};
// Without this, the test framework would show the bytes of the row in a failure message.
void PrintTo(const NAMING_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// Several rows hold a later source as well as the expected one, which shows the order and not just
// that a source can be read. The first has a PDB it must pass over. The suffix is removed only if
// something is left, so ".efi" keeps its name.
const NAMING_CASE kNamingCases[] = {
    {"volume file with a user-interface section", u"PcdDxe", EFI_SUCCESS, true, {}, "X.pdb", "RSDS", 0x80, "PcdDxe"},
    {"a user-interface name cut at 31 characters",
     u"AVeryLongUserInterfaceNameOfSomeDriver",
     EFI_SUCCESS,
     true,
     {},
     "",
     "RSDS",
     0x80,
     "AVeryLongUserInterfaceNameOfSom"},
    {"a user-interface name with bytes outside ASCII",
     u"Caf\u00e9\u001b",
     EFI_SUCCESS,
     true,
     {},
     "",
     "RSDS",
     0x80,
     "Caf??"},
    {"a volume that cannot read the section gives way to the PDB",
     u"Ignored",
     EFI_NOT_FOUND,
     true,
     {},
     "c:\\build\\X64\\SataDxe.pdb",
     "RSDS",
     0x80,
     "SataDxe"},
    {"a volume that allocates a buffer of its own is not read",
     u"Ignored",
     EFI_SUCCESS,
     true,
     {},
     "/b/Fallback.pdb",
     "RSDS",
     0x80,
     "Fallback"},
    {"no volume on the device, a file path",
     nullptr,
     EFI_SUCCESS,
     false,
     {u"\\EFI\\Zelmo\\ZelmoSampleClient.efi"},
     "Other.pdb",
     "RSDS",
     0x80,
     "ZelmoSampleClient"},
    {"the last file-path node counts",
     nullptr,
     EFI_SUCCESS,
     false,
     {u"\\EFI", u"Boot\\BOOTX64.EFI"},
     "",
     "RSDS",
     0x80,
     "BOOTX64"},
    {"a file name that is only the suffix keeps it",
     nullptr,
     EFI_SUCCESS,
     false,
     {u"\\.efi"},
     "",
     "RSDS",
     0x80,
     ".efi"},
    {"a PDB of the older CodeView form", nullptr, EFI_SUCCESS, false, {}, "old/Legacy.pdb", "NB10", 0x80, "Legacy"},
    {"headers that point past the image", nullptr, EFI_SUCCESS, false, {}, "Lost.pdb", "RSDS", 0x3F0, "unnamed"},
    {"nothing at all", nullptr, EFI_SUCCESS, false, {}, "", "XXXX", 0x80, "unnamed"},
};

class BootRecordNaming : public BootRecords, public ::testing::WithParamInterface<NAMING_CASE> {};

TEST_P(BootRecordNaming, TakesTheFirstNameThatExists) {
  const NAMING_CASE &Case = GetParam();
  Load();
  FAKE_VOLUME Volume;
  EFI_HANDLE Device = nullptr;
  if (Case.Ui != nullptr) {
    Volume.File = kFileGuid;
    Volume.Name = Case.Ui;
    Volume.Failure = Case.VolumeStatus;
    // The volume's behaviour depends on the row's text: a name with "allocates" in it turns the
    // caller's buffer off, so rewording that row changes what it tests.
    Volume.CallerBuffer = std::string(Case.Name).find("allocates") == std::string::npos;
    ASSERT_EQ(Host.Install(&Device, kVolumeGuid, &Volume.Protocol), EFI_SUCCESS);
  }
  // The device path becomes Paths[0] and the image Paths[1]; the fields below rely on that order.
  Paths.push_back(Case.Fv ? FvFilePath(kFileGuid) : FilePath(Case.File, true));
  Paths.push_back(PeImage(Case.Pdb, Case.Signature, Case.PeOffset));
  EFI_LOADED_IMAGE_PROTOCOL Fields{};
  Fields.DeviceHandle = Device;
  Fields.FilePath = Case.Fv || !Case.File.empty()
                        ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Paths[0].data() + (Case.Fv ? 0 : 1))
                        : nullptr;
  // The whole buffer is given as the image, so the size is the bound that the naming must keep to
  // when it follows the headers.
  Fields.ImageBase = Paths[1].data();
  Fields.ImageSize = Paths[1].size();
  // The recorder's notification runs inside the LoadImage that follows, so this is the value it
  // must stamp.
  Board.SetTimeStampCounter(7000);
  const EFI_HANDLE Image = Host.LoadImage(Fields);

  const auto Loads = Of(kLoaded);
  ASSERT_EQ(Loads.size(), 1u);
  EXPECT_EQ(std::string(Loads[0].Module), Case.Expected);
  EXPECT_STREQ(Loads[0].Token, "LoadImage");
  EXPECT_EQ(Loads[0].Handle, reinterpret_cast<UINTN>(Image));
  EXPECT_EQ(Loads[0].StartTimeStamp, 7000u) << "stamped when it appeared, before the naming";
  EXPECT_EQ(Loads[0].EndTimeStamp, Loads[0].StartTimeStamp) << "a point in time";
  // A volume that allocated its own buffer leaves one block behind. It is not the recorder's to
  // free, and the count shows that it did not try.
  EXPECT_EQ(Host.PoolBlocksInUse(), Volume.CallerBuffer ? 0u : 1u) << "the recorder frees nothing it did not take";
}

INSTANTIATE_TEST_SUITE_P(Rows, BootRecordNaming, ::testing::ValuesIn(kNamingCases), RowName());

// The name is read in place where the volume's block protocol says it lies in memory, and through
// ReadSection where it does not or where the file is not found there.
TEST_F(BootRecords, ANameIsReadInPlaceWhereTheVolumeLiesInMemory) {
  using namespace VolumeBytesFor;
  Load();
  struct ROW {
    EFI_FVB_ATTRIBUTES_2 Attributes;
    EFI_GUID InVolume;
    const char *Expected;
  };
  const EFI_GUID Elsewhere = {0x99999999, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
  for (const ROW &Row : {ROW{EFI_FVB2_MEMORY_MAPPED, kFileGuid, "InPlaceDxe"}, ROW{0, kFileGuid, "BySectionDxe"},
                         ROW{EFI_FVB2_MEMORY_MAPPED, Elsewhere, "BySectionDxe"}}) {
    FAKE_VOLUME Volume;
    Volume.File = kFileGuid;
    Volume.Name = u"BySectionDxe";
    FAKE_BLOCK Block;
    Block.Attributes = Row.Attributes;
    Block.Volume = VolumeBytes({{Row.InVolume, {{kPe32, BYTES(21, 0xCC)}, {kUi, Ui(u"InPlaceDxe")}}}}, true);
    EFI_HANDLE Device = nullptr;
    ASSERT_EQ(Host.Install(&Device, kVolumeGuid, &Volume.Protocol), EFI_SUCCESS);
    ASSERT_EQ(Host.Install(&Device, gEfiFirmwareVolumeBlock2ProtocolGuid, &Block.Protocol), EFI_SUCCESS);
    Paths.push_back(FvFilePath(kFileGuid));
    EFI_LOADED_IMAGE_PROTOCOL Fields{};
    Fields.DeviceHandle = Device;
    Fields.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Paths.back().data());
    Host.LoadImage(Fields);
    const auto Loads = Of(kLoaded);
    ASSERT_FALSE(Loads.empty());
    EXPECT_EQ(std::string(Loads.back().Module), Row.Expected);
  }
}

TEST_F(BootRecords, ImagesLoadedBeforeTheRecorderAreNotRecordedAndLaterOnesAreInLoadOrder) {
  // Loaded before the driver starts, so its protocol is already there when the recorder registers
  // for notifications. The three loads counted below must not include it.
  Host.LoadImage();
  Load();
  std::vector<EFI_HANDLE> Images;
  for (const char16_t *Name : {u"\\A.efi", u"\\B.efi", u"\\C.efi"}) {
    Images.push_back(LoadWithPath(FilePath({Name})));
  }
  const auto Loads = Of(kLoaded);
  ASSERT_EQ(Loads.size(), 3u);
  const char *Names[] = {"A", "B", "C"};
  for (std::size_t Index = 0; Index < 3; Index++) {
    EXPECT_STREQ(Loads[Index].Module, Names[Index]);
    EXPECT_EQ(Loads[Index].Handle, reinterpret_cast<UINTN>(Images[Index]));
  }
  // The read of Enabled and that of Count are separate calls to the protocol, and neither adds to
  // the log.
  EXPECT_EQ(Counts().Enabled, 1u);
  EXPECT_EQ(Counts().Count, 3u);
}

// ---- The wrappers: what the caller sees is what the original answered.

TEST_F(BootRecords, StartImagePassesEverythingThroughAndRecordsARegionNamedLikeTheImage) {
  Load();
  ASSERT_TRUE(Sim::TableCrcValid(Host.BootServices()->Hdr)) << "the CRC32 after the wrappers went in";
  const EFI_HANDLE Image = LoadWithPath(FilePath({u"\\Refused.efi"}));
  // Four characters of 2 bytes, so the size to come back is 8, counted in bytes and with the null.
  CHAR16 ExitText[] = {'w', 'h', 'y', 0};
  // The addresses the image receives are kept to show that the wrapper passes the caller's own
  // pointers and not copies of its own.
  UINTN *SeenSize = nullptr;
  CHAR16 **SeenData = nullptr;
  // Fills the exit data only when both pointers are there, since the second start passes NULL. The
  // counter moves to 9000 inside the image, so the region must end at that value.
  Host.SetImageEntry(Image, [&](UINTN *Size, CHAR16 **Data) {
    SeenSize = Size;
    SeenData = Data;
    if (Size != nullptr && Data != nullptr) {
      *Size = sizeof(ExitText);
      *Data = ExitText;
    }
    Board.SetTimeStampCounter(9000);
    return EFI_LOAD_ERROR;
  });
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  Board.SetTimeStampCounter(8000);
  EXPECT_EQ(gBS->StartImage(Image, &Size, &Data), EFI_LOAD_ERROR);
  EXPECT_EQ(SeenSize, &Size);
  EXPECT_EQ(SeenData, &Data);
  EXPECT_EQ(Size, sizeof(ExitText));
  EXPECT_EQ(Data, ExitText);
  EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_LOAD_ERROR) << "NULL exit data passed as NULL";
  EXPECT_EQ(SeenSize, nullptr);

  // A handle that carries no image: the firmware's refusal comes back unchanged, and the attempt
  // is recorded all the same, under the name "unnamed".
  EXPECT_EQ(gBS->StartImage(Host.NewHandle(), nullptr, nullptr), EFI_INVALID_PARAMETER) << "no image";

  const auto Starts = Of(kStarted);
  // Two starts of the same image and the refused one.
  ASSERT_EQ(Starts.size(), 3u);
  EXPECT_STREQ(Starts[0].Token, "StartImage");
  EXPECT_STREQ(Starts[0].Module, "Refused");
  EXPECT_EQ(Starts[0].Handle, reinterpret_cast<UINTN>(Image));
  EXPECT_EQ(Starts[0].StartTimeStamp, 8000u);
  EXPECT_EQ(Starts[0].EndTimeStamp, 9000u) << "ended after the original returned";
  EXPECT_STREQ(Starts[2].Module, "unnamed");
  // A call that fails has to end its region too, or it would look like a start still running.
  EXPECT_NE(Starts[2].EndTimeStamp, 0u);
  EXPECT_EQ(Host.CallCount(Sim::Service::StartImage), 3u);
}

// A record takes its place in the log when its region begins and is filled in when it ends. The
// outer start therefore stands before what happened inside it, although it finishes last.
TEST_F(BootRecords, ARegionAroundAStartHoldsWhatTheImageDid) {
  Load();
  const EFI_HANDLE Outer = LoadWithPath(FilePath({u"\\Shell.efi"}));
  Host.SetImageEntry(Outer, [&](UINTN *, CHAR16 **) {
    // Loaded, marked and started while Shell is still running, which gives three records inside
    // one open region.
    const EFI_HANDLE Inner = LoadWithPath(FilePath({u"\\Driver.efi"}));
    EXPECT_EQ(Ex->StartGaugeEx(nullptr, "Work", "Shell", 0, 0), EFI_SUCCESS);
    EXPECT_EQ(Ex->EndGaugeEx(nullptr, "Work", "Shell", 0, 0), EFI_SUCCESS);
    return gBS->StartImage(Inner, nullptr, nullptr);
  });
  EXPECT_EQ(gBS->StartImage(Outer, nullptr, nullptr), EFI_SUCCESS);
  std::vector<std::string> Order;
  for (const auto &Record : Log()) {
    Order.push_back(std::string(Record.Token) + " " + Record.Module);
  }
  EXPECT_EQ(Order, (std::vector<std::string>{"LoadImage Shell", "StartImage Shell", "LoadImage Driver", "Work Shell",
                                             "StartImage Driver"}));
  for (const auto &Record : Log()) {
    EXPECT_NE(Record.EndTimeStamp, 0u) << Record.Token << " " << Record.Module;
  }
}

// The firmware's text for every device path, in pool memory as the UEFI specification has it.
std::u16string gText;
int gConversions;
// Answers with gText whatever path it is given, and counts the calls so that the test can tell one
// conversion from several.
CHAR16 *EFIAPI ConvertToText(CONST EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, BOOLEAN) {
  gConversions++;
  // Two bytes a character and a null. The block is the caller's to free, and the test checks
  // afterwards that none is left in use.
  auto *Text = static_cast<CHAR16 *>(Sim::Firmware::Active().AllocateFromPool(2 * (gText.size() + 1)));
  std::memcpy(Text, gText.c_str(), 2 * (gText.size() + 1));
  return Text;
}

TEST_F(BootRecords, ConnectControllerPassesEverythingThroughAndIsNamedWhenItConnects) {
  Load();
  struct CALL {
    EFI_HANDLE Controller;
    EFI_HANDLE *Drivers;
    EFI_DEVICE_PATH_PROTOCOL *Remaining;
    BOOLEAN Recursive;
  };
  std::vector<CALL> Calls;
  Host.SetConnect(
      [&](EFI_HANDLE Controller, EFI_HANDLE *Drivers, EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive) {
        Calls.push_back({Controller, Drivers, Remaining, Recursive});
        return Recursive ? EFI_NOT_FOUND : EFI_SUCCESS;
      });
  // A controller with a device path, one without, and the firmware's text converter.
  BYTES Path = FilePath({u"x"});
  EFI_HANDLE Disk = nullptr;
  ASSERT_EQ(Host.Install(&Disk, kDevicePathGuid, Path.data()), EFI_SUCCESS);
  const EFI_HANDLE Bare = Host.NewHandle();
  gText = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
  gConversions = 0;
  static EFI_DEVICE_PATH_TO_TEXT_PROTOCOL Converter = {nullptr, ConvertToText};
  EFI_HANDLE ConverterHandle = nullptr;
  ASSERT_EQ(Host.Install(&ConverterHandle, kToTextGuid, &Converter), EFI_SUCCESS);

  EFI_HANDLE Drivers[] = {Bare, nullptr};
  auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  EXPECT_EQ(gBS->ConnectController(Disk, Drivers, Remaining, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gBS->ConnectController(Bare, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->ConnectController(nullptr, nullptr, nullptr, FALSE), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Controller, Disk);
  EXPECT_EQ(Calls[0].Drivers, Drivers);
  EXPECT_EQ(Calls[0].Remaining, Remaining);
  EXPECT_EQ(Calls[0].Recursive, FALSE);
  EXPECT_EQ(Calls[1].Recursive, TRUE);

  const auto Connects = Of(kConnected);
  ASSERT_EQ(Connects.size(), 3u);
  EXPECT_STREQ(Connects[0].Token, "ConnectController");
  EXPECT_STREQ(Connects[0].Module, "../Sata(0x0,0xFFFF,0x0)") << "the last node that fits, the root not with it";
  EXPECT_EQ(Connects[0].Handle, reinterpret_cast<UINTN>(Disk));
  EXPECT_EQ(
      std::string(Connects[1].Module),
      "handle 0x" +
          [&] {
            char Hex[20];
            std::snprintf(Hex, sizeof(Hex), "%llX", static_cast<unsigned long long>(reinterpret_cast<UINTN>(Bare)));
            return std::string(Hex);
          }())
      << "no device path: the handle";
  EXPECT_STREQ(Connects[2].Module, "handle 0x0");
  for (const auto &Record : Connects) {
    EXPECT_NE(Record.EndTimeStamp, 0u);
  }
  EXPECT_EQ(Host.PoolBlocksInUse(), 0u) << "the converter's text freed";
  EXPECT_EQ(gConversions, 1) << "the one controller with a device path, named when it connected";
  EXPECT_STREQ(Of(kConnected).at(0).Module, Connects[0].Module);
  EXPECT_EQ(gConversions, 1) << "a read names nothing again";
}

// A controller's name keeps what tells it from the others: the root and the last nodes, or the
// last nodes alone, in the 31 characters a record holds.
TEST_F(BootRecords, AControllersNameKeepsItsRootAndItsLastNodes) {
  Load();
  static EFI_DEVICE_PATH_TO_TEXT_PROTOCOL Converter = {nullptr, ConvertToText};
  EFI_HANDLE ConverterHandle = nullptr;
  ASSERT_EQ(Host.Install(&ConverterHandle, kToTextGuid, &Converter), EFI_SUCCESS);
  const struct {
    const char16_t *Text;
    const char *Name;
  } kCases[] = {
      {u"PciRoot(0x0)/Pci(0x1F,0x2)", "PciRoot(0x0)/Pci(0x1F,0x2)"},
      {u"PciRoot(0x0)/Pci(0x1,0x1)/Pci(0x0,0x0)/Ata(0x0)", "PciRoot(0x0)/../Ata(0x0)"},
      {u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)/HD(1,GPT)", "PciRoot(0x0)/../HD(1,GPT)"},
      {u"PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)/NVMe(0x1)", "PciRoot(0x0)/../NVMe(0x1)"},
      {u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,0x0)/Uart(115200,8,N,1)", "../Uart(115200,8,N,1)"},
      {u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,0x1)/Uart(115200,8,N,1)", "../Uart(115200,8,N,1)"},
      {u"Acpi(PNP0A03,0x0)/VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D)", "...F9BE-11D2-9A0C-0090273FC14D)"},
  };
  for (const auto &Case : kCases) {
    gText = Case.Text;
    BYTES Path = FilePath({u"x"});
    EFI_HANDLE Controller = nullptr;
    ASSERT_EQ(Host.Install(&Controller, kDevicePathGuid, Path.data()), EFI_SUCCESS);
    ASSERT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EXPECT_STREQ(Of(kConnected).back().Module, Case.Name);
  }
}

// A connect of an image's own handle (a driver that connects what it just loaded) is the image's.
TEST_F(BootRecords, AConnectOfAnImagesHandleIsNamedByTheImage) {
  Load();
  const EFI_HANDLE Image = LoadWithPath(FilePath({u"\\EFI\\Shell.efi"}));
  ASSERT_EQ(gBS->ConnectController(Image, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_STREQ(Of(kConnected).at(0).Module, "Shell");
}

TEST_F(BootRecords, AConnectAboveTplNotifyIsNamedByALaterReadBelowIt) {
  Load();
  const EFI_HANDLE Controller = Host.NewHandle();
  const EFI_TPL Old = Host.DoRaiseTpl(TPL_HIGH_LEVEL);
  ASSERT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_STREQ(Of(kConnected).at(0).Module, "") << "no pool memory up there, for a name or for a read";
  Host.DoRestoreTpl(Old);
  EXPECT_EQ(std::string(Of(kConnected).at(0).Module).rfind("handle 0x", 0), 0u);
}

TEST_F(BootRecords, TheWrappersWorkAtEveryTplTheOriginalsMayBeCalledAt) {
  Load();
  const EFI_HANDLE Image = LoadWithPath(FilePath({u"\\A.efi"}));
  // The wrappers must come back at the level they were called at, so a raise inside them has to be
  // undone before they return.
  for (EFI_TPL Level : {TPL_APPLICATION, TPL_CALLBACK}) {
    const EFI_TPL Old = Host.DoRaiseTpl(Level);
    EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(gBS->ConnectController(Image, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EXPECT_EQ(Host.CurrentTpl(), Level);
    Host.DoRestoreTpl(Old);
  }
  EXPECT_EQ(Of(kStarted).size(), 2u);
  EXPECT_EQ(Of(kConnected).size(), 2u);
  // Counts TPL misuse that a returned status would not show.
  EXPECT_EQ(Host.TplFaults(), 0u);
}

// Another driver wraps both services after us, the way we do: it keeps our pointers and calls
// them. Both see every call, and the table's CRC32 holds after each change.
struct LATER_WRAPPER {
  // The table holds plain function pointers with no room for a context, so the saved originals and
  // the counts have to be static. The test sets them again before use.
  static inline EFI_IMAGE_START Next;
  static inline EFI_CONNECT_CONTROLLER NextConnect;
  static inline int Starts;
  static inline int Connects;
  static EFI_STATUS EFIAPI Start(EFI_HANDLE Image, UINTN *Size, CHAR16 **Data) {
    Starts++;
    return Next(Image, Size, Data);
  }
  static EFI_STATUS EFIAPI Connect(EFI_HANDLE Controller, EFI_HANDLE *Drivers, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                                   BOOLEAN Recursive) {
    Connects++;
    return NextConnect(Controller, Drivers, Remaining, Recursive);
  }
};

TEST_F(BootRecords, AWrapperInstalledAfterOursSeesEveryCallAndSoDoWe) {
  Load();
  EFI_BOOT_SERVICES *Table = Host.BootServices();
  EXPECT_NE(Table->StartImage, nullptr);
  // Our wrappers are saved before the entries are overwritten; taken afterwards, Next would be the
  // later wrapper itself and the call would never end.
  LATER_WRAPPER::Next = Table->StartImage;
  LATER_WRAPPER::NextConnect = Table->ConnectController;
  LATER_WRAPPER::Starts = LATER_WRAPPER::Connects = 0;
  Table->StartImage = LATER_WRAPPER::Start;
  Table->ConnectController = LATER_WRAPPER::Connect;
  // The field must be 0 while the sum is made, because it lies inside the range that is summed.
  Table->Hdr.CRC32 = 0;
  Table->CalculateCrc32(Table, Table->Hdr.HeaderSize, &Table->Hdr.CRC32);
  ASSERT_TRUE(Sim::TableCrcValid(Table->Hdr));

  const EFI_HANDLE Image = LoadWithPath(FilePath({u"\\A.efi"}));
  Host.SetImageEntry(Image, [](UINTN *, CHAR16 **) { return EFI_ACCESS_DENIED; });
  EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_ACCESS_DENIED);
  EXPECT_EQ(gBS->ConnectController(Image, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(LATER_WRAPPER::Starts, 1);
  EXPECT_EQ(LATER_WRAPPER::Connects, 1);
  EXPECT_EQ(Of(kStarted).size(), 1u);
  EXPECT_EQ(Of(kConnected).size(), 1u);
  EXPECT_EQ(Host.CallCount(Sim::Service::StartImage), 1u) << "the firmware's own, once";
  // The calls went through both layers, so a recorder that rewrote its entries during a call would
  // have pushed the later wrapper out or spoiled the CRC32.
  EXPECT_TRUE(Sim::TableCrcValid(Table->Hdr)) << "nothing in the table moved under the later wrapper";
}

// ---- Limits: a share of the log, a full log, the feature off, and a firmware recorder.

TEST_F(BootRecords, PastTheirShareBootRecordsAreDroppedAndCountedAndMarksKeepTheirRoom) {
  gPcd.PcdPerformanceRecorderLogCapacity = 10;
  gPcd.PcdPerformanceRecorderBootRecordShare = 30;
  Load();
  EXPECT_EQ(Counts().Limit, 3u);
  std::vector<EFI_HANDLE> Images;
  for (int Index = 0; Index < 5; Index++) {
    Images.push_back(LoadWithPath(FilePath({u"\\I.efi"})));
  }
  Host.SetImageEntry(Images[0], [](UINTN *, CHAR16 **) { return EFI_UNSUPPORTED; });
  EXPECT_EQ(gBS->StartImage(Images[0], nullptr, nullptr), EFI_UNSUPPORTED) << "a dropped record changes nothing";
  EXPECT_EQ(gBS->ConnectController(Images[1], nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Of(kLoaded).size(), 3u);
  EXPECT_EQ(Counts().Count, 3u);
  EXPECT_EQ(Counts().Dropped, 4u) << "two loads, a start and a connect";
  // The log's room less the two slots held for the boot option's records.
  for (int Index = 0; Index < 5; Index++) {
    EXPECT_EQ(Ex->StartGaugeEx(nullptr, "Mark", "M", 0, 0), EFI_SUCCESS) << Index;
  }
  EXPECT_EQ(Ex->StartGaugeEx(nullptr, "Mark", "M", 0, 0), EFI_OUT_OF_RESOURCES) << "the log is full";
}

TEST_F(BootRecords, AFullLogDropsBootRecordsAndTheCallersSeeNothingOfIt) {
  gPcd.PcdPerformanceRecorderLogCapacity = 4;
  gPcd.PcdPerformanceRecorderBootRecordShare = 100;
  Load();
  while (Ex->StartGaugeEx(nullptr, "Mark", "M", 0, 0) == EFI_SUCCESS) {
  }
  const EFI_HANDLE Image = LoadWithPath(FilePath({u"\\Late.efi"}));
  Host.SetImageEntry(Image, [](UINTN *Size, CHAR16 **) {
    *Size = 3;
    return EFI_DEVICE_ERROR;
  });
  UINTN Size = 0;
  EXPECT_EQ(gBS->StartImage(Image, &Size, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(gBS->ConnectController(Image, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Counts().Count, 0u);
  EXPECT_EQ(Counts().Dropped, 3u);
  EXPECT_EQ(Log().size(), 2u) << "the two slots held for the boot option stay free";
}

// After ReadyToBoot, the boot option's load and start are kept where the boot records' share or the
// log's room are used up: in an ordinary slot where one is left, else in one of the two held back.
// What the option loads and starts itself takes ordinary room, as any driver's records do.
struct HELD_ROOM_ROW {
  const char *Name;
  UINTN Capacity;
  UINT8 Share;
  UINTN MarksBefore;      // marks made before ReadyToBoot, as many as fit where more than fit
  bool SecondOptionKept;  // the next option, after another ReadyToBoot, still finds room
};
std::ostream &operator<<(std::ostream &Out, const HELD_ROOM_ROW &Row) { return Out << Row.Name; }

class BootOptionRoom : public BootRecords, public ::testing::WithParamInterface<HELD_ROOM_ROW> {};

TEST_P(BootOptionRoom, TheBootOptionsLoadAndStartAreKept) {
  const HELD_ROOM_ROW &Row = GetParam();
  const EFI_GUID ReadyToBoot = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
  gPcd.PcdPerformanceRecorderLogCapacity = Row.Capacity;
  gPcd.PcdPerformanceRecorderBootRecordShare = Row.Share;
  Load();
  // Drivers use up the boot records' share, or the log's room.
  while (Counts().Dropped == 0) {
    LoadWithPath(FilePath({u"\\Driver.efi"}));
  }
  for (UINTN Index = 0; Index < Row.MarksBefore; Index++) {
    Ex->StartGaugeEx(nullptr, "Mark", "M", 0, 0);
  }
  const UINTN Before = Log().size();
  const UINT64 DroppedBefore = Counts().Dropped;

  Host.SignalGroup(ReadyToBoot);
  const EFI_HANDLE Option = LoadWithPath(FilePath({u"\\EFI\\BOOT\\BOOTX64.EFI"}));
  Host.SetImageEntry(Option, [&](UINTN *, CHAR16 **) {
    const EFI_HANDLE Kernel = LoadWithPath(FilePath({u"\\vmlinuz"}));
    return gBS->StartImage(Kernel, nullptr, nullptr);
  });
  EXPECT_EQ(gBS->StartImage(Option, nullptr, nullptr), EFI_SUCCESS);
  const std::vector<GAUGE_DATA_ENTRY_EX> After = Log();
  ASSERT_EQ(After.size(), Before + 2);
  EXPECT_EQ(After[Before].Identifier, kLoaded);
  EXPECT_STREQ(After[Before].Module, "BOOTX64");
  EXPECT_EQ(After[Before + 1].Identifier, kStarted);
  EXPECT_STREQ(After[Before + 1].Module, "BOOTX64");
  EXPECT_EQ(Counts().Dropped, DroppedBefore + 2) << "the kernel's load and start";

  Host.SignalGroup(ReadyToBoot);
  const EFI_HANDLE Next = LoadWithPath(FilePath({u"\\Next.efi"}));
  EXPECT_EQ(gBS->StartImage(Next, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log().size(), Before + (Row.SecondOptionKept ? 4 : 2));
  if (!Row.SecondOptionKept) {
    EXPECT_EQ(Ex->StartGaugeEx(nullptr, "Mark", "M", 0, 0), EFI_OUT_OF_RESOURCES) << "the held room is used";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BootOptionRoom,
                         ::testing::Values(
                             // The share is used up and the log has room: ordinary slots serve.
                             HELD_ROOM_ROW{"PastTheShare", 20, 20, 0, true},
                             // The log is full: the held slots serve, once.
                             HELD_ROOM_ROW{"PastAFullLog", 20, 20, 20, false},
                             HELD_ROOM_ROW{"PastAFullLogOfBootRecordsAlone", 10, 100, 0, false}),
                         RowName());

TEST_F(BootRecords, TurnedOffTheRecorderLeavesTheTableAndTheEventsAlone) {
  gPcd.PcdPerformanceRecorderBootRecords = FALSE;
  gPcd.PcdPerformanceRecorderPublishBootTable = FALSE;  // the FPDT's wrappers are another feature's
  gPcd.PcdPerformanceSamplerRateHz = 0;                 // and the sampler's notification
  const EFI_IMAGE_START Original = Host.BootServices()->StartImage;
  const UINT32 Crc = Host.BootServices()->Hdr.CRC32;
  Load();
  EXPECT_EQ(Host.BootServices()->StartImage, Original);
  EXPECT_EQ(Host.BootServices()->Hdr.CRC32, Crc);
  EXPECT_EQ(Host.CallCount(Sim::Service::RegisterProtocolNotify), 0u);
  LoadWithPath(FilePath({u"\\A.efi"}));
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(Counts().Enabled, 0u);
}

TEST_F(BootRecords, ARecorderThatStepsAsideRecordsNothing) {
  Sim::PerformanceRecorder Existing(Host, Sim::PerformanceRecorder::Flavor::Extended);
  const EFI_IMAGE_START Original = Host.BootServices()->StartImage;
  // Calls LoadDriver directly, because Load asserts on success and the driver refuses to start
  // here.
  EXPECT_EQ(LoadDriver(Host), EFI_ALREADY_STARTED);
  EXPECT_EQ(Host.BootServices()->StartImage, Original);
  EXPECT_EQ(Host.CallCount(Sim::Service::RegisterProtocolNotify), 0u);
}

struct SETUP_FAILURE {
  const char *Name;
  Sim::Service Which;
};
void PrintTo(const SETUP_FAILURE &Case, std::ostream *Out) { *Out << Case.Name; }
const SETUP_FAILURE kSetupFailures[] = {{"no event", Sim::Service::CreateEvent},
                                        {"no notification", Sim::Service::RegisterProtocolNotify}};

class BootRecordSetup : public BootRecords, public ::testing::WithParamInterface<SETUP_FAILURE> {};

TEST_P(BootRecordSetup, WhenTheNotificationCannotBeHadTheTableStaysAsItWasAndMarksWork) {
  // Must come before Load: the failure meets the next call of that service, which is the one made
  // for the boot records.
  Host.FailNext(GetParam().Which, EFI_OUT_OF_RESOURCES);
  const EFI_IMAGE_START Original = Host.BootServices()->StartImage;
  // Load also asserts that the driver starts, so losing the boot records is not an error of the
  // recorder as a whole.
  Load();
  EXPECT_EQ(Host.BootServices()->StartImage, Original);
  EXPECT_EQ(Counts().Enabled, 0u);
  EXPECT_EQ(Ex->StartGaugeEx(nullptr, "Mark", "M", 0, 0), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Rows, BootRecordSetup, ::testing::ValuesIn(kSetupFailures), RowName());

// A caller cannot make a record that reads as the recorder's, nor end one.
TEST_F(BootRecords, CallersCannotMakeOrEndBootRecords) {
  Load();
  // The first identifier is a real kind and the second has just the upper half in common with
  // them; both are refused, so the whole range is closed to callers.
  EXPECT_EQ(Ex->StartGaugeEx(nullptr, "LoadImage", "Fake", 0, kLoaded), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex->StartGaugeEx(nullptr, "Any", "Fake", 0, 0x5A52FFFF), EFI_INVALID_PARAMETER);
  const EFI_HANDLE Image = LoadWithPath(FilePath({u"\\A.efi"}));
  // The image tries to end the region it runs in, with the right handle, token and module, first
  // with the record's identifier and then with 0. Neither may find it, or the end time would come
  // before the call returned.
  Host.SetImageEntry(Image, [&](UINTN *, CHAR16 **) {
    EXPECT_EQ(Ex->EndGaugeEx(Image, "StartImage", "A", 0, kStarted), EFI_NOT_FOUND);
    EXPECT_EQ(Ex->EndGaugeEx(Image, "StartImage", "A", 0, 0), EFI_NOT_FOUND);
    EXPECT_EQ(Of(kStarted).at(0).EndTimeStamp, 0u) << "still open inside the call";
    return EFI_SUCCESS;
  });
  EXPECT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  // The load and the start; the refused calls added nothing.
  EXPECT_EQ(Log().size(), 2u);
  EXPECT_EQ(ZelmoRecordKindOf(kLoaded), ZelmoRecordImageLoaded);
  EXPECT_EQ(ZelmoRecordKindOf(kStarted), ZelmoRecordImageStarted);
  EXPECT_EQ(ZelmoRecordKindOf(kConnected), ZelmoRecordControllerConnected);
  EXPECT_EQ(ZelmoRecordKindOf(0), ZelmoRecordMark);
  // The upper half matches, but 4 is past the last kind, so the identifier is read as that of an
  // ordinary mark.
  EXPECT_EQ(ZelmoRecordKindOf(0x5A520004), ZelmoRecordMark) << "no such kind";
}

}  // namespace
