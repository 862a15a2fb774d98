// The firmware-file record of each module: the rules that stop a build on a record the image tool
// could not use, and the .ffsinfo that the build writes beside each image from the same lines of
// ModuleConfiguration.h, held against the record as the compiler reads it.
// The UEFI definitions come first: they define NULL as the firmware code sees it.
#include "Configuration/Common/FirmwareFileConfiguration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "RowName.h"

const FIRMWARE_FILE_CONFIG &FirmwareFileOfZelmoPerformanceMeasurementDxe();
const FIRMWARE_FILE_CONFIG &FirmwareFileOfZelmoPerformanceRecorderDxe();
const FIRMWARE_FILE_CONFIG &FirmwareFileOfZelmoSampleDxe();

namespace {

constexpr const CHAR8 *kGuid = "8C4F6A1E-1234-4CDE-9ABC-0123456789AB";
constexpr const CHAR8 *kTwoGuids = "C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B 26BACCB2-6F42-11D4-BCE7-0080C73C8881";

struct RULE_CASE {
  const char *Name;
  FIRMWARE_FILE_CONFIG File;
  FIRMWARE_FILE_FAULT Expected;
};

const RULE_CASE kRuleCases[] = {
    {"usable with depex TRUE", {kGuid, "Name", "1.0", "TRUE"}, FIRMWARE_FILE_FAULT::None},
    {"usable with two protocols", {kGuid, "Name", "1.0", kTwoGuids}, FIRMWARE_FILE_FAULT::None},
    {"guid in lower case",
     {"8c4f6a1e-1234-4cde-9abc-0123456789ab", "Name", "1.0", "TRUE"},
     FIRMWARE_FILE_FAULT::FileGuidNotRegistryFormat},
    {"guid in braces",
     {"{8C4F6A1E-1234-4CDE-9ABC-0123456789AB}", "Name", "1.0", "TRUE"},
     FIRMWARE_FILE_FAULT::FileGuidNotRegistryFormat},
    {"guid one digit short",
     {"8C4F6A1E-1234-4CDE-9ABC-0123456789A", "Name", "1.0", "TRUE"},
     FIRMWARE_FILE_FAULT::FileGuidNotRegistryFormat},
    {"guid with text after it",
     {"8C4F6A1E-1234-4CDE-9ABC-0123456789AB0", "Name", "1.0", "TRUE"},
     FIRMWARE_FILE_FAULT::FileGuidNotRegistryFormat},
    {"guid dash misplaced",
     {"8C4F6A1E1-234-4CDE-9ABC-0123456789AB", "Name", "1.0", "TRUE"},
     FIRMWARE_FILE_FAULT::FileGuidNotRegistryFormat},
    {"no guid", {NULL, "Name", "1.0", "TRUE"}, FIRMWARE_FILE_FAULT::FileGuidNotRegistryFormat},
    {"empty name", {kGuid, "", "1.0", "TRUE"}, FIRMWARE_FILE_FAULT::UiNameNotPrintable},
    {"name with a space", {kGuid, "Zelmo Sample", "1.0", "TRUE"}, FIRMWARE_FILE_FAULT::UiNameNotPrintable},
    {"name with a control byte", {kGuid, "Zelmo\tSample", "1.0", "TRUE"}, FIRMWARE_FILE_FAULT::UiNameNotPrintable},
    {"name of 65 characters",
     {kGuid, "N1234567890123456789012345678901234567890123456789012345678901234", "1.0", "TRUE"},
     FIRMWARE_FILE_FAULT::UiNameNotPrintable},
    {"no version", {kGuid, "Name", NULL, "TRUE"}, FIRMWARE_FILE_FAULT::VersionNotPrintable},
    {"depex in lower case", {kGuid, "Name", "1.0", "true"}, FIRMWARE_FILE_FAULT::DepexNotTrueOrGuids},
    {"depex empty", {kGuid, "Name", "1.0", ""}, FIRMWARE_FILE_FAULT::DepexNotTrueOrGuids},
    {"depex with two spaces",
     {kGuid, "Name", "1.0", "C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B  26BACCB2-6F42-11D4-BCE7-0080C73C8881"},
     FIRMWARE_FILE_FAULT::DepexNotTrueOrGuids},
    {"depex ending in a space",
     {kGuid, "Name", "1.0", "C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B "},
     FIRMWARE_FILE_FAULT::DepexNotTrueOrGuids},
    {"depex TRUE and a guid",
     {kGuid, "Name", "1.0", "TRUE C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B"},
     FIRMWARE_FILE_FAULT::DepexNotTrueOrGuids},
};

class FirmwareFileRule : public ::testing::TestWithParam<RULE_CASE> {};

TEST_P(FirmwareFileRule, FindsTheFault) { EXPECT_EQ(FirmwareFileFault(GetParam().File), GetParam().Expected); }

INSTANTIATE_TEST_SUITE_P(Cases, FirmwareFileRule, ::testing::ValuesIn(kRuleCases), RowName());

// The text becomes the GUID's fields in the order EFI_GUID stores them, and only the GUIDs a depex
// lists are required by it.
TEST(FirmwareFileGuid, TextBecomesTheGuidItNames) {
  constexpr EFI_GUID Expected = {0x8C4F6A1E, 0x1234, 0x4CDE, {0x9A, 0xBC, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}};
  static_assert(GuidsEqual(GuidFromText(kGuid), Expected));
  constexpr EFI_GUID Measurement = {0xC0C8F5A9, 0x97E7, 0x4720, {0x80, 0xA1, 0xE5, 0xFB, 0xCD, 0x23, 0xD7, 0x8B}};
  constexpr EFI_GUID Metronome = {0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
  EXPECT_TRUE(DepexRequires(kTwoGuids, Measurement));
  EXPECT_TRUE(DepexRequires(kTwoGuids, Metronome));
  EXPECT_FALSE(DepexRequires(kTwoGuids, Expected));
  EXPECT_FALSE(DepexRequires("TRUE", Measurement));
}

struct MODULE_CASE {
  const char *Name;
  const FIRMWARE_FILE_CONFIG &(*Record)();
  const char *FfsInfo;  // the file the build wrote
};

const MODULE_CASE kModules[] = {
    {"ZelmoPerformanceMeasurementDxe", FirmwareFileOfZelmoPerformanceMeasurementDxe,
     ZELMO_FFSINFO_ZelmoPerformanceMeasurementDxe},
    {"ZelmoPerformanceRecorderDxe", FirmwareFileOfZelmoPerformanceRecorderDxe,
     ZELMO_FFSINFO_ZelmoPerformanceRecorderDxe},
    {"ZelmoSampleDxe", FirmwareFileOfZelmoSampleDxe, ZELMO_FFSINFO_ZelmoSampleDxe},
};

// Reads "key = value" lines, skipping comments and blank lines; a key seen twice or a line of
// another shape fails the test.
std::map<std::string, std::string> ReadFfsInfo(const char *Path) {
  std::map<std::string, std::string> Values;
  std::ifstream In(Path);
  EXPECT_TRUE(In.is_open()) << Path;
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '#') {
      continue;
    }
    const auto Equals = Line.find(" = ");
    if (Equals == std::string::npos) {
      ADD_FAILURE() << Path << ": not key = value: " << Line;
      continue;
    }
    EXPECT_TRUE(Values.emplace(Line.substr(0, Equals), Line.substr(Equals + 3)).second) << Path << ": " << Line;
  }
  return Values;
}

class ModuleFirmwareFile : public ::testing::TestWithParam<MODULE_CASE> {};

TEST_P(ModuleFirmwareFile, FfsInfoHoldsTheCompiledRecord) {
  const FIRMWARE_FILE_CONFIG &File = GetParam().Record();
  EXPECT_EQ(FirmwareFileFault(File), FIRMWARE_FILE_FAULT::None);
  EXPECT_STREQ(File.UiName, GetParam().Name);
  const std::map<std::string, std::string> Expected = {
      {"guid", File.FileGuid}, {"name", File.UiName}, {"version", File.Version}, {"depex", File.Depex}};
  EXPECT_EQ(ReadFfsInfo(GetParam().FfsInfo), Expected);
}

// Each module is a file of its own in the volume.
TEST(ModuleFirmwareFiles, GuidsDiffer) {
  for (const MODULE_CASE &Left : kModules) {
    for (const MODULE_CASE &Right : kModules) {
      if (&Left != &Right) {
        EXPECT_STRNE(Left.Record().FileGuid, Right.Record().FileGuid) << Left.Name << " and " << Right.Name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleFirmwareFile, ::testing::ValuesIn(kModules), RowName());

}  // namespace
