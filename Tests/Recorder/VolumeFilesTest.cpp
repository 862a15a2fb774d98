// A firmware volume in memory, read in place: volumes built byte by byte as the PI standard lays
// them out, each exactly as long as it says, so that a read past it is the sanitizer's to see.
#include <Uefi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Feature/ZelmoPerformanceRecorderDxe/VolumeFiles.h"
#include "RowName.h"
#include "VolumeBytes.h"

namespace {

using namespace VolumeBytesFor;

constexpr EFI_GUID kWanted = {0x3F508355, 0xCB2A, 0x4596, {0x98, 0x9A, 0x5C, 0xD0, 0xC7, 0x78, 0x3F, 0x5A}};
constexpr EFI_GUID kOther = {0x2DD49A88, 0xAAC0, 0x4172, {0xA6, 0xEA, 0x02, 0x50, 0x97, 0x90, 0xF0, 0xD2}};

// Returns the name found, or "(none)", so a table row can expect either as plain text. The bounds
// checks hold the reader to a pointer into the volume itself, not to a copy.
std::string Found(const BYTES &Volume, const EFI_GUID &File) {
  const UINT8 *Text = nullptr;
  UINTN Size = 0;
  if (!VolumeFileUserInterface(Volume.data(), File, &Text, &Size)) {
    return "(none)";
  }
  EXPECT_GE(Text, Volume.data());
  EXPECT_LE(Text + Size, Volume.data() + Volume.size());
  std::string Name;
  // The text is 16-bit characters, low byte first, so every second byte is enough for these ASCII
  // names. Index + 1 < Size keeps an odd last byte from being taken as a character.
  for (UINTN Index = 0; Index + 1 < Size && Text[Index] != 0; Index += 2) {
    Name.push_back(static_cast<char>(Text[Index]));
  }
  return Name;
}

// With its 4-byte header this section is 41 bytes long, so the next one starts at 44, after
// padding. A reader that does not round up misses the name behind it.
const SECTION kPe = {kPe32, BYTES(37, 0xCC)};

struct VOLUME_CASE {
  const char *Name;
  std::vector<VOLUME_FILE> Files;
  bool Erased;
  std::string Expected;
};
// Makes the test framework print a failing row by its name.
void PrintTo(const VOLUME_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// Where a broken or deleted file comes first, a good one follows it, so the expected name shows
// whether the search stopped or went on.
const VOLUME_CASE kVolumeCases[] = {
    {"the only file", {{kWanted, {{kUi, Ui(u"PcdDxe")}}}}, true, "PcdDxe"},
    {"after other files and after the image section",
     {{kOther, {kPe, {kUi, Ui(u"Other")}}}, {kOther, {kPe}}, {kWanted, {kPe, {kUi, Ui(u"SataDxe")}}}},
     true,
     "SataDxe"},
    {"a large file's header", {{kOther, {kPe}}, {kWanted, {kPe, {kUi, Ui(u"BigDxe")}}, kValid, true}}, true, "BigDxe"},
    {"after a section with the extended size",
     {{kWanted, {{kPe32, BYTES(9, 1), true}, {kUi, Ui(u"AfterLarge")}}}},
     true,
     "AfterLarge"},
    {"erase polarity 0", {{kOther, {kPe}}, {kWanted, {{kUi, Ui(u"ZeroErased")}}}}, false, "ZeroErased"},
    {"a deleted copy is passed over",
     {{kWanted, {{kUi, Ui(u"Old")}}, kDeleted}, {kWanted, {{kUi, Ui(u"New")}}}},
     true,
     "New"},
    {"no such file", {{kOther, {{kUi, Ui(u"Other")}}}}, true, "(none)"},
    {"no user-interface section", {{kWanted, {kPe}}}, true, "(none)"},
    {"a file that runs past the volume ends the search",
     {{kOther, {kPe}, kValid, false, 4096}, {kWanted, {{kUi, Ui(u"Unreached")}}}},
     true,
     "(none)"},
    {"a section that runs past its file", {{kWanted, {kPe, {kUi, Ui(u"Cut")}}, kValid, false, 0}}, true, "(none)"},
};

class VolumeFileNames : public ::testing::TestWithParam<VOLUME_CASE> {
 protected:
  // The reader remembers a place in a volume between calls, and each test's volume is freed at its
  // end. Another volume could get the same address, so what is remembered is dropped both before
  // and after.
  void SetUp() override { VolumeFilesForget(); }
  void TearDown() override { VolumeFilesForget(); }
};

TEST_P(VolumeFileNames, FindTheFilesUserInterfaceInPlace) {
  const VOLUME_CASE &Case = GetParam();
  BYTES Volume = VolumeBytes(Case.Files, Case.Erased);
  // The row is recognised by these words in its name, so they must stay the same in both places.
  if (std::string(Case.Name).find("section that runs past") != std::string::npos) {
    // The file ends two bytes into the name's text, whose section header says more.
    const std::size_t File = 72;
    // The size is three bytes, lowest first, at offset 20 of the file header. "Cut" with its
    // terminator takes 8 bytes, and taking 6 off leaves 2.
    const std::uint64_t Size = (Volume[File + 20] | Volume[File + 21] << 8 | Volume[File + 22] << 16) - 6;
    Put(Volume, File + 20, Size, 3);
  }
  EXPECT_EQ(Found(Volume, kWanted), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, VolumeFileNames, ::testing::ValuesIn(kVolumeCases), RowName());

TEST(VolumeFiles, ASearchAfterTheLastFileFoundStillFindsTheFilesBeforeIt) {
  VolumeFilesForget();
  const EFI_GUID Third = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
  const BYTES Volume = VolumeBytes(
      {{kOther, {{kUi, Ui(u"First")}}}, {kWanted, {{kUi, Ui(u"Second")}}}, {Third, {{kUi, Ui(u"Third")}}}}, true);
  // The order matters: the third file lies beyond the last one found, while the first lies before
  // it and is reached only if the search goes back to the start.
  EXPECT_EQ(Found(Volume, kWanted), "Second");
  EXPECT_EQ(Found(Volume, Third), "Third");
  EXPECT_EQ(Found(Volume, kOther), "First");
  EXPECT_EQ(Found(Volume, kWanted), "Second");
  const BYTES Copy = Volume;  // another volume at another address starts from its first file
  EXPECT_EQ(Found(Copy, kOther), "First");
  VolumeFilesForget();
}

// Each case changes one field in a fresh copy: a header length of 40 is below the fixed 56 bytes,
// and a volume length of 60 is below the 72-byte header.
TEST(VolumeFiles, WhatIsNotAVolumeIsNotRead) {
  BYTES Volume = VolumeBytes({{kWanted, {{kUi, Ui(u"PcdDxe")}}}}, true);
  const UINT8 *Text = nullptr;
  UINTN Size = 0;
  BYTES Bad = Volume;
  Bad[40] = 'X';  // the signature
  EXPECT_FALSE(VolumeFileUserInterface(Bad.data(), kWanted, &Text, &Size));
  Bad = Volume;
  Put(Bad, 48, 40, 2);  // a header shorter than a volume header
  EXPECT_FALSE(VolumeFileUserInterface(Bad.data(), kWanted, &Text, &Size));
  Bad = Volume;
  Put(Bad, 32, 60, 8);  // a volume shorter than its header
  EXPECT_FALSE(VolumeFileUserInterface(Bad.data(), kWanted, &Text, &Size));
  EXPECT_FALSE(VolumeFileUserInterface(nullptr, kWanted, &Text, &Size));
  // The unchanged volume is still found, so the refusals above come from the changed bytes.
  EXPECT_TRUE(VolumeFileUserInterface(Volume.data(), kWanted, &Text, &Size));
}

}  // namespace
