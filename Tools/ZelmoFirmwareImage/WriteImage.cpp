// Writing: only what an edit touched is built again. A dirty volume is laid out file by file,
// each existing file at the first offset past its predecessor that keeps its offset modulo its
// alignment, with a pad file in any gap; the pad that holds the volume's extended header stays
// where the header points; the volume top file ends where the volume ends; other pad files only ever served alignment
// and are made anew.
#include <algorithm>

#include "ByteOrder.h"
#include "FirmwareImage.h"
#include "Lzma.h"

namespace ZelmoFirmwareImage {

namespace {

constexpr std::size_t kFileHeaderSize = 24;
constexpr std::size_t kLargeFileHeaderSize = 32;
constexpr std::size_t kMaxSmallSize = 0xFFFFFF;
constexpr std::uint8_t kFixedDataChecksum = 0xAA;
constexpr Guid kPadName = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// A common section header for a section of Total bytes (header included) whose header is
// otherwise Fixed bytes long; the extended size when four bytes cannot hold the length.
Bytes SectionHeader(std::uint8_t Type, std::size_t Fixed, std::size_t Payload) {
  std::size_t Total = 4 + Fixed + Payload;
  // A length of exactly 0xFFFFFF must also go extended, because that value in the three-byte field
  // is the marker for the extended form. With no fixed fields, a payload of 0xFFFFFB bytes reaches
  // it and gets a total of 0x1000003.
  const bool Extended = Total >= kMaxSmallSize;
  if (Extended) {
    Total += 4;
    if (Total > 0xFFFFFFFFu) {
      throw Error("section of " + Hex(Total) + " bytes is beyond the largest a section header can give");
    }
  }
  Bytes Header(Extended ? 8 : 4);
  PutLe(Header, 0, Extended ? kMaxSmallSize : Total, 3);
  Header[3] = Type;
  if (Extended) {
    PutLe(Header, 4, Total, 4);
  }
  // Only the common four or eight bytes are returned; the caller appends the Fixed bytes already
  // counted in the length.
  return Header;
}

// The one rule for a file's header: the large one exactly when the small header's 24-bit size
// cannot hold the whole file.
bool NeedsLargeHeader(std::size_t Total) { return Total > kMaxSmallSize; }

Bytes FileWithHeader(const Guid &Name, std::uint8_t Type, std::uint8_t Attributes, const Bytes &Data,
                     std::uint8_t EraseByte, bool Large) {
  const std::size_t Header = Large ? kLargeFileHeaderSize : kFileHeaderSize;
  Bytes Out(Header);
  std::copy(Name.Value.begin(), Name.Value.end(), Out.begin());
  Out[18] = Type;
  Out[19] = static_cast<std::uint8_t>(Attributes | (Large ? kFileAttributeLarge : 0));
  if (Large) {
    PutLe(Out, 24, Header + Data.size(), 8);
  } else {
    PutLe(Out, 20, Header + Data.size(), 3);
  }
  // The header checksum is taken with the data checksum and the state as zero.
  std::uint8_t Sum = 0;
  for (std::uint8_t Byte : Out) {
    Sum = static_cast<std::uint8_t>(Sum + Byte);
  }
  Out[16] = static_cast<std::uint8_t>(0x100 - Sum);
  if ((Attributes & kFileAttributeChecksum) != 0) {
    std::uint8_t DataSum = 0;
    for (std::uint8_t Byte : Data) {
      DataSum = static_cast<std::uint8_t>(DataSum + Byte);
    }
    Out[17] = static_cast<std::uint8_t>(0x100 - DataSum);
  } else {
    Out[17] = kFixedDataChecksum;
  }
  Out[23] = EraseByte != 0 ? static_cast<std::uint8_t>(~kFileStateValid) : kFileStateValid;
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

// A pad file of exactly Gap bytes, header included. Its size is given, so the rule is applied to
// the gap itself: a gap just above 16 MiB takes the large header even though its data alone
// would fit beside a small one.
Bytes PadFile(std::size_t Gap, const Volume &In, std::size_t At, const File &Next) {
  const bool Large = NeedsLargeHeader(Gap);
  const std::size_t Header = Large ? kLargeFileHeaderSize : kFileHeaderSize;
  if (Gap < Header) {
    throw Error("a gap of " + Hex(Gap) + " bytes at " + Hex(At) + " in volume " + std::to_string(In.Index) +
                ", before file GUID " + FormatGuid(Next.Name) + ", is too small for a pad file's " +
                std::to_string(Header) + "-byte header");
  }
  if (Large && !In.Ffs3) {
    throw Error("a gap of " + Hex(Gap) + " bytes in volume " + std::to_string(In.Index) +
                " needs a pad file larger than FFS2 allows");
  }
  return FileWithHeader(kPadName, static_cast<std::uint8_t>(FileType::Pad), 0, Bytes(Gap - Header, In.EraseByte()),
                        In.EraseByte(), Large);
}

// The methods recurse from volume to file to section and back into nested volumes, returning
// stored Raw bytes wherever Dirty is unset. In supplies the erase byte and the FFS3 permission for
// files, while Owner serves only to name the file in an error.
class Writer {
 public:
  Bytes VolumeBytes(Volume &V);

 private:
  Bytes FileBytes(File &F, const Volume &In);
  Bytes SectionsBytes(std::vector<Section> &List, const Volume &In, const File &Owner);
  Bytes SectionBytes(Section &S, const Volume &In, const File &Owner);
};

Bytes Writer::VolumeBytes(Volume &V) {
  if (!V.Dirty) {
    return V.Raw;
  }
  const std::uint8_t Erase = V.EraseByte();
  Bytes Out(V.Raw.begin(), V.Raw.begin() + V.HeaderLength);
  Out.resize(V.Length, Erase);
  std::size_t Cursor = AlignUp(V.HeaderLength, 8);
  auto Place = [&](const Bytes &Data, std::size_t At) {
    if (At + Data.size() > V.Length) {
      throw Error("the files do not fit in volume " + std::to_string(V.Index) + " by " +
                  Hex(At + Data.size() - V.Length) + " bytes (its length is " + Hex(V.Length) + ")");
    }
    std::copy(Data.begin(), Data.end(), Out.begin() + static_cast<std::ptrdiff_t>(At));
    Cursor = AlignUp(At + Data.size(), 8);
  };
  for (File &F : V.Files) {
    const bool HoldsExtHeader =
        !F.New && V.ExtHeaderOffset != 0 && V.ExtHeaderOffset >= F.Offset && V.ExtHeaderOffset < F.Offset + F.Size;
    if (F.Type == static_cast<std::uint8_t>(FileType::Pad) && !HoldsExtHeader && !F.New) {
      continue;
    }
    const Bytes Data = FileBytes(F, V);
    std::size_t At = Cursor;
    if (HoldsExtHeader) {
      if (F.Offset < Cursor) {
        throw Error("the pad file holding the extended header of volume " + std::to_string(V.Index) +
                    " cannot stay at " + Hex(F.Offset));
      }
      At = F.Offset;
    } else if (F.Name == kVolumeTopFile && !F.New) {
      if (Data.size() > V.Length - Cursor) {
        throw Error("the files do not fit in volume " + std::to_string(V.Index) + " by " +
                    Hex(Data.size() - (V.Length - Cursor)) + " bytes (its length is " + Hex(V.Length) + ")");
      }
      At = V.Length - Data.size();
    } else if (!F.New) {
      const std::size_t Alignment = F.Alignment();
      const std::size_t Residue = F.Offset % Alignment;
      At = Cursor - Cursor % Alignment + Residue;
      if (At < Cursor) {
        At += Alignment;
      }
      // A gap is filled by a pad file, which needs room for its header.
      while (At != Cursor && At - Cursor < kFileHeaderSize) {
        At += Alignment;
      }
    }
    if (At != Cursor) {
      Place(PadFile(At - Cursor, V, Cursor, F), Cursor);
    }
    Place(Data, At);
    F.Offset = At;
  }
  V.FreeOffset = Cursor;
  return Out;
}

Bytes Writer::FileBytes(File &F, const Volume &In) {
  if (!F.Dirty) {
    return F.Raw;
  }
  const Bytes Data = SectionsBytes(F.Sections, In, F);
  return BuildFile(F.Name, F.Type, static_cast<std::uint8_t>(F.Attributes & ~kFileAttributeLarge), Data, In.EraseByte(),
                   In.Ffs3);
}

Bytes Writer::SectionsBytes(std::vector<Section> &List, const Volume &In, const File &Owner) {
  Bytes Out;
  for (Section &S : List) {
    const std::size_t At = AlignUp(Out.size(), 4);
    // Sections carry no alignment of their own to keep; one that has not changed must stay
    // where it was, for any image inside it may depend on its offset.
    if (At != S.Offset) {
      throw Error("the " + std::string(SectionTypeName(S.Type)) + " section at " + Hex(S.Offset) + " of file GUID " +
                  FormatGuid(Owner.Name) + " would move to " + Hex(At) + " after the section before it changed size");
    }
    Out.resize(At, 0);
    const Bytes Data = SectionBytes(S, In, Owner);
    Out.insert(Out.end(), Data.begin(), Data.end());
  }
  return Out;
}

Bytes Writer::SectionBytes(Section &S, const Volume &In, const File &Owner) {
  if (!S.Dirty) {
    return S.Raw;
  }
  Bytes Payload;
  std::size_t Fixed = 0;
  Bytes Extra;  // type-specific header fields
  switch (static_cast<SectionType>(S.Type)) {
    case SectionType::FirmwareVolumeImage: {
      Payload = VolumeBytes(S.Volumes.front());
      // Bytes that followed the volume inside the section are kept. As the nested volume never
      // changes length, they land where they were.
      const std::size_t Tail = S.HeaderSize + S.Volumes.front().Length;
      Payload.insert(Payload.end(), S.Raw.begin() + static_cast<std::ptrdiff_t>(Tail), S.Raw.end());
      break;
    }
    case SectionType::Compression: {
      Payload = SectionsBytes(S.Children, In, Owner);
      // The children are stored uncompressed: four bytes of uncompressed length, then a type of
      // zero, which means no compression. The section may therefore grow, and SectionsBytes
      // refuses the result if a later sibling would move.
      Extra.resize(5);
      PutLe(Extra, 0, Payload.size(), 4);
      Extra[4] = 0;
      break;
    }
    case SectionType::GuidDefined: {
      const Bytes Inner = SectionsBytes(S.Children, In, Owner);
      const std::size_t OldFixed = S.HeaderSize + 20;
      // Header bytes between the 20 fixed ones and the data belong to the particular GUID and are
      // carried over.
      Bytes Between(S.Raw.begin() + static_cast<std::ptrdiff_t>(OldFixed),
                    S.Raw.begin() + static_cast<std::ptrdiff_t>(S.DataOffset));
      if (S.IsLzma) {
        Payload = LzmaEncode(Inner, S.Lzma);
      } else {
        Payload = Inner;
        if (S.Definition == kCrc32Section) {
          // Computed after the children are written, so the CRC covers edits at any depth below.
          PutLe(Between, 0, Crc32(Payload.data(), Payload.size()), 4);
        }
      }
      Extra.resize(20);
      std::copy(S.Definition.Value.begin(), S.Definition.Value.end(), Extra.begin());
      Fixed = 20 + Between.size();
      // Built here only for its size, because the data offset counts the common header too. With
      // four bytes in Between, the offset is 0x1C after a four-byte header and 0x20 after an
      // extended one.
      const std::size_t HeaderSize = SectionHeader(S.Type, Fixed, Payload.size()).size();
      PutLe(Extra, 16, HeaderSize + Fixed, 2);
      PutLe(Extra, 18, S.GuidAttributes, 2);
      Extra.insert(Extra.end(), Between.begin(), Between.end());
      break;
    }
    default:
      throw Error("internal: a leaf section was marked for rewriting");
  }
  Bytes Out = SectionHeader(S.Type, Extra.size(), Payload.size());
  Out.insert(Out.end(), Extra.begin(), Extra.end());
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}

bool MarkSection(Section &S, const Volume &Edited);

bool MarkVolume(Volume &V, const Volume &Edited) {
  // Matched by address, so Edited must refer to the volume inside the tree, not to a copy.
  bool Marked = &V == &Edited;
  for (File &F : V.Files) {
    for (Section &S : F.Sections) {
      if (MarkSection(S, Edited)) {
        F.Dirty = true;
        Marked = true;
      }
    }
  }
  // Earlier marks survive, but the return value reports this edit alone.
  V.Dirty = V.Dirty || Marked;
  return Marked;
}

bool MarkSection(Section &S, const Volume &Edited) {
  bool Marked = false;
  for (Section &Child : S.Children) {
    // The call stands left of the || so that every child is visited even after a match.
    Marked = MarkSection(Child, Edited) || Marked;
  }
  for (Volume &Nested : S.Volumes) {
    Marked = MarkVolume(Nested, Edited) || Marked;
  }
  S.Dirty = S.Dirty || Marked;
  return Marked;
}

}  // namespace

Bytes BuildFile(const Guid &Name, std::uint8_t Type, std::uint8_t Attributes, const Bytes &Data, std::uint8_t EraseByte,
                bool AllowLarge) {
  const bool Large = NeedsLargeHeader(kFileHeaderSize + Data.size());
  if (Large && !AllowLarge) {
    throw Error("file GUID " + FormatGuid(Name) + " of " + Hex(kFileHeaderSize + Data.size()) +
                " bytes is larger than an FFS2 volume can hold");
  }
  return FileWithHeader(Name, Type, Attributes, Data, EraseByte, Large);
}

Bytes BuildSection(std::uint8_t Type, const Bytes &Data) {
  Bytes Out = SectionHeader(Type, 0, Data.size());
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

// Call this after an edit and before WriteImage; an enclosing volume left unmarked is written from
// its old bytes.
void MarkDirty(Image &Target, const Volume &Edited) {
  for (Volume &V : Target.Volumes) {
    MarkVolume(V, Edited);
  }
}

// Returns a new image and leaves Target.Data alone, but file offsets and free offsets in Target
// are updated. An exception partway leaves those already placed changed. Dirty flags are not
// cleared.
Bytes WriteImage(Image &Target) {
  Bytes Out = Target.Data;
  Writer Write;
  for (Volume &V : Target.Volumes) {
    if (V.Dirty) {
      const Bytes Data = Write.VolumeBytes(V);
      std::copy(Data.begin(), Data.end(), Out.begin() + static_cast<std::ptrdiff_t>(V.Offset));
    }
  }
  return Out;
}

}  // namespace ZelmoFirmwareImage
