// Reading: every header and checksum is checked as it is met, and a fault that leaves the rest
// of a list unreadable ends that list only, so that one corrupted byte gives one clear line.
#include <algorithm>
#include <cstdio>

#include "FirmwareImage.h"
#include "Lzma.h"

namespace ZelmoFirmwareImage {

namespace {

// The smallest header accepted is 64 bytes: these 56 and one block map entry, the terminator.
constexpr std::size_t kVolumeHeaderSize = 56;  // up to the block map
constexpr std::size_t kBlockMapEntrySize = 8;
constexpr std::uint32_t kVolumeSignature = 0x4856465F;  // "_FVH"
constexpr std::uint8_t kVolumeRevision = 2;
constexpr std::size_t kFileHeaderSize = 24;
constexpr std::size_t kLargeFileHeaderSize = 32;
constexpr std::size_t kGuidSectionFixedSize = 20;  // definition GUID, data offset, attributes
constexpr std::uint16_t kGuidProcessingRequired = 0x01;
constexpr std::uint8_t kFixedDataChecksum = 0xAA;
// These bits, like kFileStateValid, apply to a state byte already normalized for erase polarity;
// see ReadFiles.
constexpr std::uint8_t kStateDeleted = 0x10;
constexpr std::uint8_t kStateHeaderInvalid = 0x20;

// Reads Count little-endian bytes, at most 8, without a bounds check: callers compare sizes first.
std::uint64_t Le(const std::uint8_t *Data, unsigned Count) {
  std::uint64_t Value = 0;
  for (unsigned Index = 0; Index < Count; Index++) {
    Value |= static_cast<std::uint64_t>(Data[Index]) << (8 * Index);
  }
  return Value;
}

// Rounds up to a multiple of To, which must not be 0: Align(0x49, 8) is 0x50, and 0x50 stays as it
// is.
std::size_t Align(std::size_t Value, std::size_t To) { return (Value + To - 1) / To * To; }

// Bitwise CRC-32 with the reflected polynomial. 0u - (Crc & 1u) is all ones when the low bit is
// set and 0 otherwise, so the polynomial is applied without a branch. The text "123456789" gives
// 0xCBF43926, and empty data gives 0.
std::uint32_t Crc32(const std::uint8_t *Data, std::size_t Size) {
  std::uint32_t Crc = 0xFFFFFFFF;
  for (std::size_t Index = 0; Index < Size; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}

// Where something is, in the words of the diagnostics: image offsets for outer volumes, volume
// offsets for nested ones, and the offset in the unpacked data below an encapsulation.
struct Place {
  // Place borrows both pointers from locals of the functions reading the volume and the file, so
  // it must not be kept after they return. What a nested volume needs from it is copied in
  // ReadVolume.
  const Volume *InVolume = nullptr;
  std::size_t FileOffset = 0;  // in the volume
  const Guid *FileName = nullptr;
  bool Unpacked = false;
};

// Builds the "(offset ...)" tail of a message. InnerOffset counts from the start of the section
// list being read, which for a file is the first byte after its header. InVolume must be set.
std::string Where(const Place &At, std::optional<std::size_t> InnerOffset = std::nullopt) {
  std::string Text = "(offset ";
  if (At.InVolume->Depth == 0) {
    Text += Hex(At.InVolume->Offset + At.FileOffset);
  } else {
    Text += Hex(At.FileOffset) + " in volume " + std::to_string(At.InVolume->Index);
  }
  if (At.FileName != nullptr) {
    Text += ", file GUID " + FormatGuid(*At.FileName);
  }
  if (InnerOffset) {
    Text += At.Unpacked ? ", unpacked offset " : ", file offset ";
    Text += Hex(*InnerOffset);
  }
  return Text + ")";
}

// Walks one image by mutual recursion: ReadVolume calls ReadFiles, that calls ReadSections, and an
// FV_IMAGE section leads back to ReadVolume. Faults and the count of unpacked bytes go straight
// into the Image given at construction, while volumes are returned for the caller to store. One
// Reader serves the whole image, since NextIndex_ numbers volumes across all of it. It keeps
// references to the image and the limits, so both must outlive it.
class Reader {
 public:
  Reader(Image &Target, const Limits &Bounds) : Target_(Target), Bounds_(Bounds) {}

  // Reads the volume at Data (Available bytes there). Returns nullopt after a fault when there
  // is no volume to speak of.
  std::optional<Volume> ReadVolume(const std::uint8_t *Data, std::size_t Available, std::size_t Offset, unsigned Depth,
                                   const Place *Parent);

 private:
  void Fault(std::string Message) { Target_.Faults.push_back(std::move(Message)); }
  void ReadFiles(Volume &V);
  void ReadSections(const std::uint8_t *Data, std::size_t Size, const Place &At, unsigned Depth,
                    std::vector<Section> &Out);
  void ReadGuidDefined(Section &S, const std::uint8_t *Data, const Place &At, std::size_t Offset, unsigned Depth);
  void CheckDepex(const Section &S, const Place &At, std::size_t Offset);
  void CheckText(const Section &S, std::size_t Skip, const Place &At, std::size_t Offset, const char *What);
  void EnterEncapsulation(unsigned Depth, const Place &At, std::size_t Offset) const;

  Image &Target_;
  const Limits &Bounds_;
  unsigned NextIndex_ = 0;
};

// Depth is that of the encapsulation about to be entered, so with a limit of 8 the eighth level is
// read and the ninth throws. It is called before the contents are unpacked or read, which bounds
// the recursion.
void Reader::EnterEncapsulation(unsigned Depth, const Place &At, std::size_t Offset) const {
  if (Depth > Bounds_.MaxDepth) {
    throw Error("encapsulations nested deeper than the limit of " + std::to_string(Bounds_.MaxDepth) + " " +
                Where(At, Offset));
  }
}

std::optional<Volume> Reader::ReadVolume(const std::uint8_t *Data, std::size_t Available, std::size_t Offset,
                                         unsigned Depth, const Place *Parent) {
  Volume V;
  V.Offset = Offset;
  V.Depth = Depth;
  // Copies the GUID and index out of the Place, whose pointers last only as long as the outer file
  // is being read.
  if (Parent != nullptr) {
    V.ParentFile = *Parent->FileName;
    V.ParentVolume = Parent->InVolume->Index;
  }
  // Locates faults found before this volume has an index: through the holding file for a nested
  // volume, by plain image offset for an outer one.
  auto Outer = [&](std::size_t At) {
    return Parent != nullptr ? Where(*Parent, At) : std::string("(offset ") + Hex(At) + ")";
  };
  // The size test comes first because the signature and the fields read below lie within these 64
  // bytes.
  if (Available < kVolumeHeaderSize + kBlockMapEntrySize || Le(Data + 40, 4) != kVolumeSignature) {
    Fault("no volume header where a volume should be " + Outer(Offset));
    return std::nullopt;
  }
  V.FileSystem = ReadGuid(Data + 16);
  V.Length = Le(Data + 32, 8);
  V.Attributes = static_cast<std::uint32_t>(Le(Data + 44, 4));
  V.HeaderLength = static_cast<std::uint16_t>(Le(Data + 48, 2));
  V.ExtHeaderOffset = static_cast<std::uint16_t>(Le(Data + 52, 2));
  V.Revision = Data[55];
  if (V.Length > Available) {
    const std::string Message = "truncated volume: its header gives " + Hex(V.Length) + " bytes, " + Hex(Available) +
                                " remain " + Outer(Offset);
    // A cut-short outer volume means the image itself is incomplete, so reading stops. A nested
    // one costs only itself, and its siblings are still read.
    if (Parent == nullptr) {
      throw Error(Message);
    }
    Fault(Message);
    return std::nullopt;
  }
  // The checksum loop takes two bytes at a time, so an odd length would run past the header. The
  // upper bound keeps it, and the block map loop, inside the volume. The lower bound also makes
  // Length at least 64, so the scan in ReadImage moves on after every volume.
  if (V.HeaderLength < kVolumeHeaderSize + kBlockMapEntrySize || V.HeaderLength > V.Length ||
      V.HeaderLength % 2 != 0) {
    Fault("volume header length " + Hex(V.HeaderLength) + " is impossible " + Outer(Offset));
    return std::nullopt;
  }
  // Taken after the checks that refuse a volume, so refused ones leave no gap in the numbers, and
  // before the files are read, so an outer volume gets a lower index than those inside it.
  V.Index = NextIndex_++;
  V.Raw.assign(Data, Data + V.Length);
  Place Self{&V, 0, nullptr, false};

  // The 16-bit words of the header, its checksum field included, must add up to 0 modulo 0x10000.
  // A mismatch is noted and reading goes on.
  std::uint16_t Sum = 0;
  for (std::size_t Index = 0; Index < V.HeaderLength; Index += 2) {
    Sum = static_cast<std::uint16_t>(Sum + Le(Data + Index, 2));
  }
  if (Sum != 0) {
    Fault("volume header checksum does not hold " + Where(Self));
  }
  if (V.Revision != kVolumeRevision) {
    Fault("volume header revision " + std::to_string(V.Revision) + " is not 2 " + Where(Self));
  }
  // Adds up block count times block length until a 0/0 entry. With a header length of 0x48 there
  // is one entry at 56 and the terminator at 64: 0x10 blocks of 0x10000 bytes cover 0x100000,
  // which has to equal the volume length.
  std::uint64_t Mapped = 0;
  std::size_t Entry = kVolumeHeaderSize;
  for (;; Entry += kBlockMapEntrySize) {
    if (Entry + kBlockMapEntrySize > V.HeaderLength) {
      Fault("volume block map has no terminating entry " + Where(Self));
      break;
    }
    const std::uint64_t Blocks = Le(Data + Entry, 4);
    const std::uint64_t Length = Le(Data + Entry + 4, 4);
    if (Blocks == 0 && Length == 0) {
      Entry += kBlockMapEntrySize;
      if (Entry != V.HeaderLength) {
        Fault("volume block map ends at " + Hex(Entry) + ", not at the header length " + Hex(V.HeaderLength) + " " +
              Where(Self));
      }
      break;
    }
    Mapped += Blocks * Length;
  }
  if (Mapped != V.Length) {
    Fault("volume block map covers " + Hex(Mapped) + " bytes, not the volume length " + Hex(V.Length) + " " +
          Where(Self));
  }
  // 0 means no extended header. Otherwise it is a 16-byte GUID and a 4-byte size, hence the
  // minimum of 20, and its offset counts from the start of the volume. An impossible one leaves
  // Name unset but does not stop the reading.
  if (V.ExtHeaderOffset != 0) {
    if (V.ExtHeaderOffset < V.HeaderLength || V.ExtHeaderOffset + std::size_t{20} > V.Length) {
      Fault("volume extended header offset " + Hex(V.ExtHeaderOffset) + " is outside the volume's data " +
            Where(Self));
    } else {
      const std::uint64_t Size = Le(Data + V.ExtHeaderOffset + 16, 4);
      if (Size < 20 || V.ExtHeaderOffset + Size > V.Length) {
        Fault("volume extended header size " + Hex(Size) + " is impossible " + Where(Self));
      } else {
        V.Name = ReadGuid(Data + V.ExtHeaderOffset);
      }
    }
  }
  V.Ffs3 = V.FileSystem == kFfs3FileSystem;
  V.KnownFileSystem = V.Ffs3 || V.FileSystem == kFfs2FileSystem;
  // Starts as "no free space". It stays so for an unknown file system and when ReadFiles gives up
  // early, so FreeSpace() is 0 unless the whole file list was walked.
  V.FreeOffset = V.Length;
  if (V.KnownFileSystem) {
    ReadFiles(V);
  }
  return V;
}

// Walks the files from the end of the volume header, each starting at a multiple of 8 from the
// volume's start. A header or size that cannot be believed ends the walk at once, since the next
// file's position depends on it. Wrong checksums, states or alignments are noted and the walk
// continues.
void Reader::ReadFiles(Volume &V) {
  const std::uint8_t *Data = V.Raw.data();
  const std::uint8_t Erase = V.EraseByte();
  std::size_t Offset = Align(V.HeaderLength, 8);
  while (Offset + kFileHeaderSize <= V.Length) {
    const std::uint8_t *Header = Data + Offset;
    // A full header's worth of erase bytes marks the start of free space. Fewer than 24 bytes at
    // the end cannot hold a file and also end the loop; the check after it covers them.
    if (std::all_of(Header, Header + kFileHeaderSize, [&](std::uint8_t Byte) { return Byte == Erase; })) {
      break;
    }
    File F;
    F.Offset = Offset;
    F.Name = ReadGuid(Header);
    F.Type = Header[18];
    F.Attributes = Header[19];
    F.State = Header[23];
    Place At{&V, Offset, &F.Name, false};
    if ((F.Attributes & kFileAttributeLarge) != 0) {
      if (!V.Ffs3) {
        Fault("large file in a volume whose file system is not FFS3 " + Where(At));
        return;
      }
      F.HeaderSize = kLargeFileHeaderSize;
      if (Offset + kLargeFileHeaderSize > V.Length) {
        Fault("file header runs past the volume end " + Where(At));
        return;
      }
      // The 64-bit size is capped at one more than the volume length. That survives the cast to
      // size_t, and the check below still refuses it.
      F.Size = static_cast<std::size_t>(std::min<std::uint64_t>(Le(Header + 24, 8), V.Length + 1));
    } else {
      F.Size = static_cast<std::size_t>(Le(Header + 20, 3));
    }
    // Offset is below V.Length here by the loop condition, so the subtraction cannot wrap. A size
    // smaller than the header is refused as well, which keeps BodySize from wrapping and the walk
    // from standing still.
    if (F.Size < F.HeaderSize || F.Size > V.Length - Offset) {
      Fault("file size " + Hex(F.Size) + " runs past the volume end at " + Hex(V.Length) + " " + Where(At));
      return;
    }
    std::uint8_t Sum = 0;
    for (std::size_t Index = 0; Index < F.HeaderSize; Index++) {
      // Byte 17 is the data checksum and byte 23 the state; neither counts in the header sum. All
      // other header bytes, the header checksum at 16 included, must add up to 0 modulo 256. For a
      // large file that takes in the 8-byte size.
      if (Index != 17 && Index != 23) {
        Sum = static_cast<std::uint8_t>(Sum + Header[Index]);
      }
    }
    if (Sum != 0) {
      Fault("file header checksum does not hold " + Where(At));
    }
    // State bits are set by moving away from the erase value, so under 0xFF they are stored
    // inverted: 0xF8 on flash is 0x07, a valid file. A deleted file reads 0x17, stored as 0xE8,
    // and counts as Gone. Anything else, such as 0x0F, is a fault, but the file is kept.
    const std::uint8_t State = Erase != 0 ? static_cast<std::uint8_t>(~F.State) : F.State;
    const bool Gone = (State & (kStateDeleted | kStateHeaderInvalid)) != 0 && (State & kFileStateValid) == kFileStateValid;
    if (!Gone && State != kFileStateValid) {
      Fault("file state " + Hex(F.State) + " is not a valid file's under erase polarity " +
            std::to_string(Erase != 0 ? 1 : 0) + " " + Where(At));
    }
    F.Raw.assign(Header, Header + F.Size);
    const std::uint8_t *Body = Header + F.HeaderSize;
    const std::size_t BodySize = F.Size - F.HeaderSize;
    // With the attribute on, the body's bytes and byte 17 must add up to 0 modulo 256. With it
    // off, byte 17 has to be the fixed value.
    if ((F.Attributes & kFileAttributeChecksum) != 0) {
      std::uint8_t DataSum = Header[17];
      for (std::size_t Index = 0; Index < BodySize; Index++) {
        DataSum = static_cast<std::uint8_t>(DataSum + Body[Index]);
      }
      if (DataSum != 0) {
        Fault("file data checksum does not hold " + Where(At));
      }
    } else if (Header[17] != kFixedDataChecksum) {
      Fault("file data checksum is " + Hex(Header[17]) + ", not 0xAA, with the checksum attribute off " + Where(At));
    }
    if ((F.Attributes & kFileAttributeDataAlignment2) != 0 && !V.Ffs3) {
      Fault("file alignment attribute of FFS3 in a volume whose file system is not FFS3 " + Where(At));
    }
    const std::size_t Alignment = F.Alignment();
    // It is the data, not the header, that must be aligned, counted from the volume's start. A
    // file at 0x48 with a 24-byte header has its data at 0x60, which meets 16 but not 128.
    if ((Offset + F.HeaderSize) % Alignment != 0) {
      Fault("file data at " + Hex(Offset + F.HeaderSize) + " is not aligned to its " + Hex(Alignment) + " bytes " +
            Where(At));
    }
    const auto Kind = static_cast<FileType>(F.Type);
    // Gone files, raw files, type 0 and types from 0xC0 up (pad files among them) are kept as
    // bytes without looking for sections. A type below 0xC0 that has no name is still read as
    // sections.
    F.Sectioned = !Gone && F.Type != 0 && F.Type < 0xC0 && Kind != FileType::Raw;
    if (F.Sectioned) {
      ReadSections(Body, BodySize, At, V.Depth, F.Sections);
      for (const Section &S : F.Sections) {
        // The name comes from the first user-interface section at the file's top level that yields
        // text; ones inside encapsulations do not count. Characters outside printable ASCII become
        // '?', so the name can go into a listing as it is.
        if (S.Type == static_cast<std::uint8_t>(SectionType::UserInterface) && F.UiName.empty()) {
          for (std::size_t Index = S.HeaderSize; Index + 1 < S.Raw.size(); Index += 2) {
            const unsigned Code = S.Raw[Index] | S.Raw[Index + 1] << 8;
            if (Code == 0) {
              break;
            }
            F.UiName.push_back(Code >= 0x20 && Code < 0x7F ? static_cast<char>(Code) : '?');
          }
        }
      }
    }
    // F is moved away here, and the Place above points at its name, so nothing after this line may
    // use At.
    V.Files.push_back(std::move(F));
    Offset = Align(Offset + V.Files.back().Size, 8);
  }
  // Aligning the last file's end can step past a volume whose length is no multiple of 8, so the
  // offset is held to the length.
  V.FreeOffset = std::min<std::size_t>(Offset, V.Length);
  // Stops at the first stray byte, so a damaged area gives one fault and not one per byte.
  for (std::size_t Index = V.FreeOffset; Index < V.Length; Index++) {
    if (Data[Index] != Erase) {
      Place At{&V, Index, nullptr, false};
      Fault("free space holds a byte other than the erase value " + Hex(Erase) + " " + Where(At));
      break;
    }
  }
}

// Reads a list of sections from a file's body or an encapsulation's contents and appends them to
// Out. Each section copies its bytes, so Data need not outlive the call. A bad length ends this
// list, because the next section cannot be found without it, while sections already read stay in
// Out.
void Reader::ReadSections(const std::uint8_t *Data, std::size_t Size, const Place &At, unsigned Depth,
                          std::vector<Section> &Out) {
  std::size_t Offset = 0;
  while (true) {
    // Sections start at multiples of 4 from the start of Data. Padding after the last one may
    // carry Offset past Size, which is a normal end.
    Offset = Align(Offset, 4);
    if (Offset >= Size) {
      return;
    }
    if (Size - Offset < 4) {
      Fault("section header cut short by the end of its data " + Where(At, Offset));
      return;
    }
    Section S;
    S.Offset = Offset;
    S.Type = Data[Offset + 3];
    std::size_t Length = static_cast<std::size_t>(Le(Data + Offset, 3));
    S.HeaderSize = 4;
    // A 24-bit size of all ones says that the real size is in the 32-bit field that follows,
    // making the header 8 bytes long.
    if (Length == 0xFFFFFF) {
      if (Size - Offset < 8) {
        Fault("section header cut short by the end of its data " + Where(At, Offset));
        return;
      }
      Length = static_cast<std::size_t>(Le(Data + Offset + 4, 4));
      S.HeaderSize = 8;
    }
    // The lower bound matters for progress too: a length of 0 would leave Offset where it is and
    // the loop would not end.
    if (Length < S.HeaderSize || Length > Size - Offset) {
      Fault("section length " + Hex(Length) + " runs past the end of its data at " + Hex(Size) + " " +
            Where(At, Offset));
      return;
    }
    S.Raw.assign(Data + Offset, Data + Offset + Length);
    const std::uint8_t *Body = Data + Offset + S.HeaderSize;
    const std::size_t BodySize = Length - S.HeaderSize;
    switch (static_cast<SectionType>(S.Type)) {
      case SectionType::GuidDefined:
        ReadGuidDefined(S, Data + Offset, At, Offset, Depth);
        break;
      case SectionType::Compression: {
        if (BodySize < 5) {
          Fault("compression section shorter than its header " + Where(At, Offset));
          break;
        }
        // The section's own header is a 4-byte unpacked length and a type byte, 5 bytes in all.
        // Type 0 is stored data, so the children are read in place and nothing is charged to the
        // unpacking limit.
        const std::uint64_t Unpacked = Le(Body, 4);
        const std::uint8_t Kind = Body[4];
        if (Kind == 1) {
          throw Error("unsupported compression: EFI standard compression in a compression section " +
                      Where(At, Offset));
        }
        if (Kind != 0) {
          throw Error("unknown compression type " + std::to_string(Kind) + " in a compression section " +
                      Where(At, Offset));
        }
        if (Unpacked != BodySize - 5) {
          Fault("uncompressed compression section gives " + Hex(Unpacked) + " bytes for its " + Hex(BodySize - 5) +
                " " + Where(At, Offset));
        }
        EnterEncapsulation(Depth + 1, At, Offset);
        S.Encapsulates = true;
        // Offsets reported from here on count from the start of the inner data, so the copied
        // Place says "unpacked" in its messages.
        Place Inner = At;
        Inner.Unpacked = true;
        ReadSections(Body + 5, BodySize - 5, Inner, Depth + 1, S.Children);
        break;
      }
      case SectionType::FirmwareVolumeImage: {
        EnterEncapsulation(Depth + 1, At, Offset);
        S.Encapsulates = true;
        // The volume's offset is the section's offset plus its header, within the data holding
        // this section list. Depth counts encapsulations, not volumes: an FV_IMAGE inside an LZMA
        // section of an outer volume is at depth 2. A refused volume leaves Volumes empty, and the
        // section is still kept.
        std::optional<Volume> Nested = ReadVolume(Body, BodySize, Offset + S.HeaderSize, Depth + 1, &At);
        if (Nested) {
          S.Volumes.push_back(std::move(*Nested));
        }
        break;
      }
      case SectionType::DxeDepex:
      case SectionType::PeiDepex:
      case SectionType::MmDepex:
        CheckDepex(S, At, Offset);
        break;
      case SectionType::UserInterface:
        CheckText(S, 0, At, Offset, "user-interface");
        break;
      case SectionType::Version:
        if (BodySize < 2) {
          Fault("version section shorter than its build number " + Where(At, Offset));
        } else {
          // Skips the 2-byte build number. The size check before it is what CheckText relies on
          // for its subtraction.
          CheckText(S, 2, At, Offset, "version");
        }
        break;
      default:
        break;
    }
    Out.push_back(std::move(S));
    Offset += Length;
  }
}

// Data points at the section's header, not its body, because DataOffset counts from there. The
// fields are filled in step by step, so a section with a fault keeps what was read, and
// Encapsulates stays false unless its contents are handed to ReadSections.
void Reader::ReadGuidDefined(Section &S, const std::uint8_t *Data, const Place &At, std::size_t Offset,
                             unsigned Depth) {
  const std::size_t Length = S.Raw.size();
  if (Length < S.HeaderSize + kGuidSectionFixedSize) {
    Fault("GUID-defined section shorter than its header " + Where(At, Offset));
    return;
  }
  S.Definition = ReadGuid(Data + S.HeaderSize);
  S.DataOffset = static_cast<std::uint16_t>(Le(Data + S.HeaderSize + 16, 2));
  S.GuidAttributes = static_cast<std::uint16_t>(Le(Data + S.HeaderSize + 18, 2));
  // With a 4-byte header the fixed fields end at 24, so a smaller offset would point into them. An
  // offset equal to Length is allowed and gives an empty payload.
  if (S.DataOffset < S.HeaderSize + kGuidSectionFixedSize || S.DataOffset > Length) {
    Fault("GUID-defined section data offset " + Hex(S.DataOffset) + " is outside the section " + Where(At, Offset));
    return;
  }
  const std::uint8_t *Payload = Data + S.DataOffset;
  const std::size_t PayloadSize = Length - S.DataOffset;
  Place Inner = At;
  Inner.Unpacked = true;
  if (S.Definition == kLzmaSection) {
    EnterEncapsulation(Depth + 1, At, Offset);
    const std::optional<LzmaHeader> Header = ReadLzmaHeader(Payload, PayloadSize);
    if (!Header) {
      Fault("LZMA header is cut short or names invalid properties " + Where(At, Offset));
      return;
    }
    if (Header->UnpackedSize == kLzmaUnknownSize) {
      Fault("LZMA header carries no unpacked size, which the firmware's decoder needs " + Where(At, Offset));
    }
    // What remains of the allowance for the whole image: with 256 MiB allowed and 200 MiB used,
    // this section gets 56 MiB. The min keeps the subtraction from wrapping.
    const std::uint64_t Budget = Bounds_.MaxUnpackedBytes - std::min(Target_.UnpackedBytes, Bounds_.MaxUnpackedBytes);
    if (Header->UnpackedSize != kLzmaUnknownSize && Header->UnpackedSize > Budget) {
      throw Error("LZMA section unpacks to " + Hex(Header->UnpackedSize) + " bytes, beyond the limit of " +
                  Hex(Bounds_.MaxUnpackedBytes) + " for the whole image " + Where(At, Offset));
    }
    Bytes Unpacked;
    std::string Why;
    if (!LzmaDecode(Payload, PayloadSize, Budget, Unpacked, Why)) {
      // Both cases return false, and the output's length tells them apart. A used-up budget stops
      // the whole reading, while damaged data is a fault of this section only.
      if (Unpacked.size() >= Budget) {
        throw Error("LZMA section unpacks to more than the limit of " + Hex(Bounds_.MaxUnpackedBytes) +
                    " bytes for the whole image " + Where(At, Offset));
      }
      Fault(Why + " " + Where(At, Offset));
      return;
    }
    // Charged before the children are read, so LZMA sections nested in this one get only what is
    // left. Adding it afterwards would give them the same budget again.
    Target_.UnpackedBytes += Unpacked.size();
    S.IsLzma = true;
    S.Lzma = Header->Properties;
    S.Encapsulates = true;
    // Unpacked is freed on return. That is fine because sections, files and volumes keep copies of
    // their bytes.
    ReadSections(Unpacked.data(), Unpacked.size(), Inner, Depth + 1, S.Children);
    return;
  }
  if (S.Definition == kCrc32Section) {
    EnterEncapsulation(Depth + 1, At, Offset);
    // The CRC follows the fixed fields, at 24 with a 4-byte header, so the data can start at 28 at
    // the earliest. It covers the payload alone, and the contents are read even when it does not
    // match.
    const std::size_t Fixed = S.HeaderSize + kGuidSectionFixedSize;
    if (S.DataOffset < Fixed + 4) {
      Fault("CRC32 section has no room for its CRC " + Where(At, Offset));
      return;
    }
    if (Le(Data + Fixed, 4) != Crc32(Payload, PayloadSize)) {
      Fault("CRC32 section's CRC does not hold " + Where(At, Offset));
    }
    S.Encapsulates = true;
    ReadSections(Payload, PayloadSize, Inner, Depth + 1, S.Children);
    return;
  }
  // The attribute says the payload is not plain sections. Without it, an unknown GUID does no
  // harm, and the payload is read as it stands.
  if ((S.GuidAttributes & kGuidProcessingRequired) != 0) {
    throw Error("unknown compression: GUID-defined section " + FormatGuid(S.Definition) +
                " requires processing the tool cannot do " + Where(At, Offset));
  }
  EnterEncapsulation(Depth + 1, At, Offset);
  S.Encapsulates = true;
  ReadSections(Payload, PayloadSize, Inner, Depth + 1, S.Children);
}

// Runs the expression with a count of stack values instead of real ones, and stops at the first
// fault. PUSH A, PUSH B, AND, END takes 17 + 17 + 1 + 1 = 36 bytes, and the count goes 1, 2, 1.
// BEFORE, AFTER and SOR are refused in PEI expressions.
void Reader::CheckDepex(const Section &S, const Place &At, std::size_t Offset) {
  const bool Dxe = S.Type != static_cast<std::uint8_t>(SectionType::PeiDepex);
  const std::uint8_t *Code = S.Raw.data() + S.HeaderSize;
  const std::size_t Size = S.Raw.size() - S.HeaderSize;
  std::size_t Stack = 0;
  auto Bad = [&](const std::string &Why, std::size_t Where_) {
    Fault("dependency expression " + Why + " " + Where(At, Offset + S.HeaderSize + Where_));
  };
  for (std::size_t Index = 0; Index < Size;) {
    const std::uint8_t Opcode = Code[Index];
    switch (Opcode) {
      case 0x00:  // BEFORE
      case 0x01:  // AFTER
        // 18 bytes are the opcode, one 16-byte GUID and END, with nothing before or after.
        if (!Dxe || Index != 0 || Size != 18 || Code[17] != 0x08) {
          return Bad("uses BEFORE or AFTER other than alone", Index);
        }
        return;
      case 0x02:  // PUSH
        if (Size - Index < 17) {
          return Bad("PUSH is cut short", Index);
        }
        Stack++;
        Index += 17;
        // Index has already moved over the opcode and its GUID, so this must bypass the Index++
        // below the switch.
        continue;
      case 0x03:  // AND
      case 0x04:  // OR
        if (Stack < 2) {
          return Bad("operator has too few operands", Index);
        }
        // Two operands go and one result comes back, a net loss of one. NOT swaps one value for
        // another and leaves the count alone.
        Stack--;
        break;
      case 0x05:  // NOT
        if (Stack < 1) {
          return Bad("NOT has no operand", Index);
        }
        break;
      case 0x06:  // TRUE
      case 0x07:  // FALSE
        Stack++;
        break;
      case 0x08:  // END
        // END must find exactly one value and be the last byte, so padding inside the section's
        // length is a fault.
        if (Index + 1 != Size || Stack != 1) {
          return Bad("END is not the last opcode over one value", Index);
        }
        return;
      case 0x09:  // SOR
        if (!Dxe || Index != 0) {
          return Bad("SOR is not the first opcode", Index);
        }
        break;
      default:
        return Bad("has unknown opcode " + Hex(Opcode), Index);
    }
    Index++;
  }
  Bad("has no END", Size);
}

// Looks for a 16-bit zero at an even position after Skip bytes. An odd size is a fault even with a
// terminator; text after the first terminator is not looked at. The caller makes sure the section
// holds at least Skip bytes of data.
void Reader::CheckText(const Section &S, std::size_t Skip, const Place &At, std::size_t Offset, const char *What) {
  const std::size_t Start = S.HeaderSize + Skip;
  const std::size_t Size = S.Raw.size() - Start;
  bool Terminated = false;
  for (std::size_t Index = 0; Index + 1 < Size; Index += 2) {
    if (S.Raw[Start + Index] == 0 && S.Raw[Start + Index + 1] == 0) {
      Terminated = true;
      break;
    }
  }
  if (Size % 2 != 0 || !Terminated) {
    Fault(std::string(What) + " section holds no terminated UCS-2 text " + Where(At, Offset));
  }
}

}  // namespace

// Upper-case digits without leading zeros, so 0 gives "0x0". The longest result is 18 characters
// and a terminator, which fits in the 24.
std::string Hex(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

Guid ReadGuid(const std::uint8_t *Bytes) {
  Guid Value;
  std::copy(Bytes, Bytes + 16, Value.Value.begin());
  return Value;
}

// The first three fields are stored little-endian, so their bytes are printed in reverse: 78 E5 8C
// 8C 3D 8A 1C 4F starts "8C8CE578-8A3D-4F1C". The last eight bytes are printed in stored order.
std::string FormatGuid(const Guid &Value) {
  const auto &B = Value.Value;
  char Text[40];
  std::snprintf(Text, sizeof Text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", B[3], B[2],
                B[1], B[0], B[5], B[4], B[7], B[6], B[8], B[9], B[10], B[11], B[12], B[13], B[14], B[15]);
  return Text;
}

std::optional<Guid> ParseGuid(std::string_view Text) {
  // 38 characters are the 36 of the plain form plus a pair of braces. A single brace fails the
  // length test below.
  if (Text.size() == 38 && Text.front() == '{' && Text.back() == '}') {
    Text = Text.substr(1, 36);
  }
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> Plain{};
  std::size_t Out = 0;
  for (std::size_t Index = 0; Index < Text.size();) {
    if (Text[Index] == '-') {
      Index++;
      continue;
    }
    unsigned Value = 0;
    for (int Half = 0; Half < 2; Half++, Index++) {
      const char C = Text[Index];
      unsigned Digit;
      if (C >= '0' && C <= '9') {
        Digit = static_cast<unsigned>(C - '0');
      } else if (C >= 'a' && C <= 'f') {
        Digit = static_cast<unsigned>(C - 'a' + 10);
      } else if (C >= 'A' && C <= 'F') {
        Digit = static_cast<unsigned>(C - 'A' + 10);
      } else {
        return std::nullopt;
      }
      Value = Value * 16 + Digit;
    }
    Plain[Out++] = static_cast<std::uint8_t>(Value);
  }
  // The first three fields are little-endian in memory.
  Guid Result;
  // kOrder gives the place in memory of each byte as written, the reverse of FormatGuid: 8C8CE578
  // is stored as 78 E5 8C 8C.
  constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int Index = 0; Index < 16; Index++) {
    Result.Value[kOrder[Index]] = Plain[Index];
  }
  return Result;
}

std::size_t File::Alignment() const {
  constexpr std::size_t kAlignment[8] = {8, 16, 128, 512, 1024, 4096, 32768, 65536};
  // Bits 3 to 5 of the attributes select the entry: 0x18 gives 3, so 512 bytes. With the FFS3
  // attribute the same bits double 128 KiB up to 16 MiB. Entry 0 is 8 because files start at
  // multiples of 8 anyway.
  const unsigned Bits = (Attributes >> 3) & 7;
  if ((Attributes & kFileAttributeDataAlignment2) != 0) {
    return std::size_t{128 * 1024} << Bits;
  }
  return kAlignment[Bits];
}

// Scans for volume signatures, lets the Reader take each volume in turn and checks the gaps
// between them. The Reader writes its faults into Target, so their order in the list is the order
// in which they were found.
Image ReadImage(Bytes Data, const Limits &Bounds) {
  Image Target;
  Target.Data = std::move(Data);
  Reader Read(Target, Bounds);
  const std::uint8_t *Bytes_ = Target.Data.data();
  const std::size_t Size = Target.Data.size();
  // Volumes in flash start on block boundaries; 16 bytes is finer than any block.
  std::size_t Covered = 0;  // where the last volume ends
  // Checks the bytes from Covered up to End, so it has to run before Covered moves on. A blank gap
  // is all 0x00 or all 0xFF; a mix of the two is a fault. An empty gap is ruled out before *First
  // is read.
  auto Between = [&](std::size_t End) {
    // Bytes outside every volume are flash left blank; anything else is a volume that lost its
    // header, or data no reader will find.
    const std::uint8_t *First = Bytes_ + Covered;
    const std::uint8_t *Last = Bytes_ + End;
    if (First != Last && (*First == 0x00 || *First == 0xFF) &&
        std::all_of(First, Last, [&](std::uint8_t Byte) { return Byte == *First; })) {
      return;
    }
    if (First != Last) {
      Target.Faults.push_back(Hex(End - Covered) + " bytes belong to no volume (offset " + Hex(Covered) + ")");
    }
  };
  for (std::size_t Offset = 0; Offset + kVolumeHeaderSize + kBlockMapEntrySize <= Size;) {
    if (Le(Bytes_ + Offset + 40, 4) != kVolumeSignature) {
      Offset += 16;
      continue;
    }
    std::optional<Volume> V = Read.ReadVolume(Bytes_ + Offset, Size - Offset, Offset, 0, nullptr);
    // The signature was there but the header was refused, with a fault noted. The scan goes on
    // from the next 16-byte step, and the skipped bytes count towards the next gap.
    if (!V) {
      Offset += 16;
      continue;
    }
    Between(Offset);
    // Jumps over the whole volume, so signatures of volumes stored inside it are not mistaken for
    // outer ones.
    Offset += static_cast<std::size_t>(V->Length);
    Covered = Offset;
    Target.Volumes.push_back(std::move(*V));
  }
  if (Target.Volumes.empty()) {
    throw Error("not a firmware image: no firmware volume header in its " + Hex(Size) + " bytes");
  }
  Between(Size);
  return Target;
}

namespace {
// Declared ahead because CollectSections and Collect call each other. VOLUME and SECTION may be
// const or not, so one pair of templates serves both forms of AllVolumes.
template <typename VOLUME, typename LIST>
void Collect(VOLUME &V, LIST &Out);
template <typename SECTION, typename LIST>
void CollectSections(SECTION &S, LIST &Out) {
  for (auto &Child : S.Children) {
    CollectSections(Child, Out);
  }
  for (auto &Nested : S.Volumes) {
    Collect(Nested, Out);
  }
}
// Adds a volume before those in its files and goes through files and sections in stored order,
// which matches the order in which Index was given out.
template <typename VOLUME, typename LIST>
void Collect(VOLUME &V, LIST &Out) {
  Out.push_back(&V);
  for (auto &F : V.Files) {
    for (auto &S : F.Sections) {
      CollectSections(S, Out);
    }
  }
}
}  // namespace

// The pointers lead into the vectors of Target, so adding or removing volumes, files or sections
// can leave them dangling. Collect them again after such an edit.
std::vector<Volume *> AllVolumes(Image &Target) {
  std::vector<Volume *> Out;
  for (Volume &V : Target.Volumes) {
    Collect(V, Out);
  }
  return Out;
}

std::vector<const Volume *> AllVolumes(const Image &Target) {
  std::vector<const Volume *> Out;
  for (const Volume &V : Target.Volumes) {
    Collect(V, Out);
  }
  return Out;
}

// Returns a string literal, so there is nothing to free. From 0xC0 up, types are named by range:
// 0xC0 to 0xDF OEM, 0xE0 to 0xEF DEBUG, and 0xF0 is PAD. The rest, 0x00 among them, are UNKNOWN.
const char *FileTypeName(std::uint8_t Type) {
  switch (Type) {
    case 0x01: return "RAW";
    case 0x02: return "FREEFORM";
    case 0x03: return "SECURITY_CORE";
    case 0x04: return "PEI_CORE";
    case 0x05: return "DXE_CORE";
    case 0x06: return "PEIM";
    case 0x07: return "DRIVER";
    case 0x08: return "COMBINED_PEIM_DRIVER";
    case 0x09: return "APPLICATION";
    case 0x0A: return "MM";
    case 0x0B: return "FIRMWARE_VOLUME_IMAGE";
    case 0x0C: return "COMBINED_MM_DXE";
    case 0x0D: return "MM_CORE";
    case 0x0E: return "MM_STANDALONE";
    case 0x0F: return "MM_CORE_STANDALONE";
    case 0xF0: return "PAD";
    default: return Type >= 0xC0 && Type <= 0xDF ? "OEM" : Type >= 0xE0 && Type <= 0xEF ? "DEBUG" : "UNKNOWN";
  }
}

// Also returns literals. The numbers have gaps, so 0x1A, for example, is UNKNOWN.
const char *SectionTypeName(std::uint8_t Type) {
  switch (Type) {
    case 0x01: return "COMPRESSION";
    case 0x02: return "GUID_DEFINED";
    case 0x03: return "DISPOSABLE";
    case 0x10: return "PE32";
    case 0x11: return "PIC";
    case 0x12: return "TE";
    case 0x13: return "DXE_DEPEX";
    case 0x14: return "VERSION";
    case 0x15: return "USER_INTERFACE";
    case 0x16: return "COMPATIBILITY16";
    case 0x17: return "FIRMWARE_VOLUME_IMAGE";
    case 0x18: return "FREEFORM_SUBTYPE_GUID";
    case 0x19: return "RAW";
    case 0x1B: return "PEI_DEPEX";
    case 0x1C: return "MM_DEPEX";
    default: return "UNKNOWN";
  }
}

}  // namespace ZelmoFirmwareImage
