// A firmware image read into volumes, files and sections (PI specification, volume 3), with every
// fault a reader can see, and written back after edits. Encapsulations that hold more sections or
// volumes (GUID-defined LZMA, compression sections, FV_IMAGE) are read to any depth the limits
// allow, so that a volume unpacked from the image is edited like any other.
#ifndef TOOLS_ZELMO_FIRMWARE_IMAGE_FIRMWARE_IMAGE_H_
#define TOOLS_ZELMO_FIRMWARE_IMAGE_FIRMWARE_IMAGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ZelmoFirmwareImage {

using Bytes = std::vector<std::uint8_t>;

struct Guid {
  std::array<std::uint8_t, 16> Value{};
  friend bool operator==(const Guid &, const Guid &) = default;
};

// Registry form, upper case: 8C8CE578-8A3D-4F1C-9935-896185C32DD3.
std::string FormatGuid(const Guid &Value);
// Accepts the registry form, with or without braces, in either case.
std::optional<Guid> ParseGuid(std::string_view Text);
Guid ReadGuid(const std::uint8_t *Bytes);

// A reason to stop: input the tool cannot read, or a request it refuses. The message names what
// is wrong and where, without the file name (the caller adds it).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bounds on what a reading may cost, whatever the input: the bytes produced by every
// decompression of the image together, and the depth of encapsulations inside encapsulations.
struct Limits {
  std::uint64_t MaxUnpackedBytes = std::uint64_t{256} << 20;
  unsigned MaxDepth = 8;
};

inline constexpr Guid kFfs2FileSystem = {
    {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
inline constexpr Guid kFfs3FileSystem = {
    {0x7A, 0xC0, 0x73, 0x54, 0xCB, 0x3D, 0xCA, 0x4D, 0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};
inline constexpr Guid kLzmaSection = {
    {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42, 0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};
inline constexpr Guid kCrc32Section = {
    {0xB0, 0xCD, 0x1B, 0xFC, 0x31, 0x7D, 0xAA, 0x49, 0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83}};
// The file that must end where its volume ends (the reset vector sits at the top of flash).
inline constexpr Guid kVolumeTopFile = {
    {0x2E, 0x06, 0xA0, 0x1B, 0x79, 0xC7, 0x82, 0x45, 0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}};
inline constexpr Guid kDxeAprioriFile = {
    {0xE7, 0x0E, 0x51, 0xFC, 0xDC, 0xFF, 0xD4, 0x11, 0xBD, 0x41, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
inline constexpr Guid kPeiAprioriFile = {
    {0x0A, 0xCC, 0x45, 0x1B, 0x6A, 0x15, 0x8A, 0x42, 0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6}};

enum class FileType : std::uint8_t {
  Raw = 0x01,
  Freeform = 0x02,
  SecurityCore = 0x03,
  PeiCore = 0x04,
  DxeCore = 0x05,
  Peim = 0x06,
  Driver = 0x07,
  CombinedPeimDriver = 0x08,
  Application = 0x09,
  Mm = 0x0A,
  FirmwareVolumeImage = 0x0B,
  CombinedMmDxe = 0x0C,
  MmCore = 0x0D,
  MmStandalone = 0x0E,
  MmCoreStandalone = 0x0F,
  Pad = 0xF0,
};

enum class SectionType : std::uint8_t {
  Compression = 0x01,
  GuidDefined = 0x02,
  Disposable = 0x03,
  Pe32 = 0x10,
  Pic = 0x11,
  Te = 0x12,
  DxeDepex = 0x13,
  Version = 0x14,
  UserInterface = 0x15,
  Compatibility16 = 0x16,
  FirmwareVolumeImage = 0x17,
  FreeformSubtypeGuid = 0x18,
  Raw = 0x19,
  PeiDepex = 0x1B,
  MmDepex = 0x1C,
};

const char *FileTypeName(std::uint8_t Type);
const char *SectionTypeName(std::uint8_t Type);

// The properties of an LZMA "alone" header: what a repacked section must carry again.
struct LzmaProperties {
  std::uint8_t Properties = 0x5D;  // (pb * 5 + lp) * 9 + lc
  std::uint32_t DictionarySize = 1u << 24;
};

struct Volume;

struct Section {
  std::size_t Offset = 0;  // in the data that holds the section list
  std::uint8_t Type = 0;
  std::size_t HeaderSize = 0;  // 4, or 8 with the extended size
  Bytes Raw;                   // header and data as read (or as built)
  // GUID-defined sections.
  Guid Definition{};
  std::uint16_t DataOffset = 0;
  std::uint16_t GuidAttributes = 0;
  bool IsLzma = false;
  LzmaProperties Lzma;
  // Encapsulations whose data was read: the sections inside, and the volume of an FV_IMAGE.
  bool Encapsulates = false;
  std::vector<Section> Children;
  std::vector<Volume> Volumes;
  bool Dirty = false;
};

inline constexpr std::uint8_t kFileAttributeLarge = 0x01;
inline constexpr std::uint8_t kFileAttributeDataAlignment2 = 0x02;
inline constexpr std::uint8_t kFileAttributeChecksum = 0x40;
inline constexpr std::uint8_t kFileStateValid = 0x07;  // construction, header valid, data valid

struct File {
  std::size_t Offset = 0;  // in its volume
  Guid Name{};
  std::uint8_t Type = 0;
  std::uint8_t Attributes = 0;
  std::uint8_t State = 0;
  std::size_t HeaderSize = 24;
  std::size_t Size = 0;  // header and data
  Bytes Raw;             // header and data as read (or as built)
  bool Sectioned = false;
  std::vector<Section> Sections;
  std::string UiName;
  bool New = false;  // added by this run: placed where the files before it end
  bool Dirty = false;

  // Declared alignment of the file's data, in bytes (at least 8, as every file is).
  std::size_t Alignment() const;
};

struct Volume {
  unsigned Index = 0;  // in reading order, outer volumes before the volumes they hold
  std::size_t Offset = 0;  // in the data that holds it: the image, or an FV_IMAGE section's data
  Bytes Raw;
  Guid FileSystem{};
  std::uint64_t Length = 0;
  std::uint32_t Attributes = 0;
  std::uint16_t HeaderLength = 0;
  std::uint16_t ExtHeaderOffset = 0;
  std::uint8_t Revision = 0;
  std::optional<Guid> Name;  // from the extended header
  bool Ffs3 = false;
  bool KnownFileSystem = false;
  std::vector<File> Files;
  std::size_t FreeOffset = 0;  // where the files end (8-byte aligned)
  unsigned Depth = 0;
  std::optional<Guid> ParentFile;  // the file whose section holds this volume
  std::optional<unsigned> ParentVolume;
  bool Dirty = false;

  std::uint8_t EraseByte() const { return (Attributes & 0x800) != 0 ? 0xFF : 0x00; }
  std::uint64_t FreeSpace() const { return Length - FreeOffset; }
};

struct Image {
  Bytes Data;
  std::vector<Volume> Volumes;
  // One line per fault: what is wrong and where.
  std::vector<std::string> Faults;
  std::uint64_t UnpackedBytes = 0;
};

// Reads every volume of an image. Throws Error where reading cannot go on: no volume at all, a
// volume cut short by the end of the image, an encapsulation the tool cannot unpack, a limit
// reached. Everything else is a fault in Image::Faults.
Image ReadImage(Bytes Data, const Limits &Bounds = {});

// The image's bytes with every dirty volume laid out again (files keep their offset modulo
// their alignment, pad files fill the gaps) and every encapsulation on the way repacked. Throws
// Error when a volume's files no longer fit, naming by how many bytes.
Bytes WriteImage(Image &Target);

// Every volume of the image in reading order (nested ones included).
std::vector<Volume *> AllVolumes(Image &Target);
std::vector<const Volume *> AllVolumes(const Image &Target);

// Builds a file: header (checksums, state under the volume's erase polarity) and section data.
Bytes BuildFile(const Guid &Name, std::uint8_t Type, std::uint8_t Attributes, const Bytes &Data, std::uint8_t EraseByte,
                bool AllowLarge);
// Builds a leaf section of the given type around its data.
Bytes BuildSection(std::uint8_t Type, const Bytes &Data);
// Marks a volume and every container on the way to it for rewriting.
void MarkDirty(Image &Target, const Volume &Edited);

std::string Hex(std::uint64_t Value);

}  // namespace ZelmoFirmwareImage

#endif  // TOOLS_ZELMO_FIRMWARE_IMAGE_FIRMWARE_IMAGE_H_
