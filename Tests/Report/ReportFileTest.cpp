// The report's files on a simulated volume whose Delete may answer as a FAT driver does when it
// cannot delete: EFI_WARN_DELETE_FAILURE, with the file left as it was.
#include "Application/ZelmoPerformanceReport/ReportFile.h"
#include "ZelmoReportLib/ReportRender.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for a firmware file system, so that the report's file creation and filling run without
// one. Each call finds its handle from the protocol pointer and acts on the volume's map of file
// names to contents, which the tests compare afterwards. The volume's two preset answers decide
// whether deleting and resizing work. The parameterized test creates the file over an old one or
// none, fills it where creation succeeds, closes it and checks that no file handle stays open.
struct FAKE_VOLUME;

// The protocol comes first, so that the handle is found from This.
struct FAKE_HANDLE {
  EFI_FILE_PROTOCOL Protocol;
  FAKE_VOLUME *Volume;
  std::string Name;  // empty for the root
  UINT64 Position;
  bool Open;
};

struct FAKE_VOLUME {
  std::map<std::string, std::string> Files;
  EFI_STATUS DeleteAnswer = EFI_SUCCESS;  // a warning keeps the file
  EFI_STATUS SetInfoAnswer = EFI_SUCCESS;
  // Closed handles stay here until the volume goes, so a late call through one still reaches live
  // memory; the unique_ptr keeps each address fixed while the vector grows.
  std::vector<std::unique_ptr<FAKE_HANDLE>> Handles;

  EFI_FILE_PROTOCOL *Root();
  // The root handle, known by its empty name, is left out, so a caller may leave it open.
  UINTN OpenHandles() const {
    UINTN Count = 0;
    for (const auto &Handle : Handles) {
      Count += Handle->Open && !Handle->Name.empty();
    }
    return Count;
  }
};

FAKE_HANDLE &HandleOf(EFI_FILE_PROTOCOL *This) { return *reinterpret_cast<FAKE_HANDLE *>(This); }

EFI_GUID gFileInfoId = EFI_FILE_INFO_ID;

EFI_FILE_PROTOCOL *NewHandle(FAKE_VOLUME &Volume, const std::string &Name);

// Backslashes are dropped, so "\marks.csv" finds the key "marks.csv"; the volume has no
// directories.
EFI_STATUS EFIAPI FakeOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *FileName, UINT64 Mode, UINT64) {
  FAKE_VOLUME &Volume = *HandleOf(This).Volume;
  std::string Name;
  for (; *FileName != 0; FileName++) {
    if (*FileName != '\\') {
      Name += static_cast<char>(*FileName);
    }
  }
  if (Volume.Files.count(Name) == 0) {
    if ((Mode & EFI_FILE_MODE_CREATE) == 0) {
      return EFI_NOT_FOUND;
    }
    Volume.Files[Name] = "";
  }
  // As on FAT, an existing file opens at its old length, whatever the mode.
  *New = NewHandle(Volume, Name);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeClose(EFI_FILE_PROTOCOL *This) {
  HandleOf(This).Open = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeDelete(EFI_FILE_PROTOCOL *This) {
  FAKE_HANDLE &Handle = HandleOf(This);
  // The handle closes whatever the answer, as UEFI has it for Delete, so a caller must open the
  // file again after the warning.
  Handle.Open = false;
  if (Handle.Volume->DeleteAnswer == EFI_SUCCESS) {
    Handle.Volume->Files.erase(Handle.Name);
  }
  return Handle.Volume->DeleteAnswer;
}

// Overwrites in place and never shortens: 100 bytes written at position 0 of a 3002-byte file
// leave 2902 old bytes behind them.
EFI_STATUS EFIAPI FakeWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  FAKE_HANDLE &Handle = HandleOf(This);
  std::string &File = Handle.Volume->Files[Handle.Name];
  if (File.size() < Handle.Position + *Size) {
    File.resize(Handle.Position + *Size);
  }
  File.replace(Handle.Position, *Size, static_cast<const char *>(Buffer), *Size);
  Handle.Position += *Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFlush(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI FakeGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  FAKE_HANDLE &Handle = HandleOf(This);
  if (std::memcmp(Type, &gFileInfoId, sizeof(EFI_GUID)) != 0) {
    return EFI_UNSUPPORTED;
  }
  // The fixed part up to the name, plus the name and its terminator: "marks.csv" adds (9 + 1) * 2
  // = 20 bytes. A smaller buffer gets this size back, so the caller can retry.
  const UINTN Needed = UEFI_OFFSET_OF(EFI_FILE_INFO, FileName) + (Handle.Name.size() + 1) * sizeof(CHAR16);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  Info->FileSize = Handle.Volume->Files[Handle.Name].size();
  Info->PhysicalSize = Info->FileSize;
  for (std::size_t Index = 0; Index < Handle.Name.size(); Index++) {
    Info->FileName[Index] = static_cast<CHAR16>(Handle.Name[Index]);
  }
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN Size, VOID *Buffer) {
  FAKE_HANDLE &Handle = HandleOf(This);
  if (std::memcmp(Type, &gFileInfoId, sizeof(EFI_GUID)) != 0 || Size < sizeof(EFI_FILE_INFO)) {
    return EFI_UNSUPPORTED;
  }
  // Refuses before touching the file, so its old contents survive.
  if (EFI_ERROR(Handle.Volume->SetInfoAnswer)) {
    return Handle.Volume->SetInfoAnswer;
  }
  // Only FileSize is applied; a size of 0 empties the file, and the handle's position stays where
  // it was.
  Handle.Volume->Files[Handle.Name].resize(static_cast<const EFI_FILE_INFO *>(Buffer)->FileSize);
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL *NewHandle(FAKE_VOLUME &Volume, const std::string &Name) {
  // Value-initialized, so Position starts at 0 and protocol members not set below, such as Read,
  // are null.
  auto Handle = std::make_unique<FAKE_HANDLE>();
  Handle->Protocol.Open = FakeOpen;
  Handle->Protocol.Close = FakeClose;
  Handle->Protocol.Delete = FakeDelete;
  Handle->Protocol.Write = FakeWrite;
  Handle->Protocol.GetInfo = FakeGetInfo;
  Handle->Protocol.SetInfo = FakeSetInfo;
  Handle->Protocol.Flush = FakeFlush;
  Handle->Volume = &Volume;
  Handle->Name = Name;
  Handle->Open = true;
  Volume.Handles.push_back(std::move(Handle));
  return &Volume.Handles.back()->Protocol;
}

EFI_FILE_PROTOCOL *FAKE_VOLUME::Root() { return NewHandle(*this, ""); }

void Append(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  static_cast<std::string *>(Context)->append(Text, Length);
}

struct FILE_CASE {
  const char *Name;
  bool OldFile;
  EFI_STATUS DeleteAnswer;
  EFI_STATUS SetInfoAnswer;
  EFI_STATUS Expected;
};

// An older marks.csv far longer than the new one, as an earlier boot with more marks leaves it.
const std::string kOldFile = std::string(3000, 'x') + "\r\n";

// In the third row the file can only be emptied through SetInfo; in the last that fails too, and
// its error is the one expected back.
const FILE_CASE kFileCases[] = {
    {"no file there before", false, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS},
    {"delete removes the old file", true, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS},
    {"delete answers the warning and keeps the old file", true, EFI_WARN_DELETE_FAILURE, EFI_SUCCESS, EFI_SUCCESS},
    {"a volume that can cut the file no shorter", true, EFI_WARN_DELETE_FAILURE, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
};

class ReportFile : public ::testing::TestWithParam<FILE_CASE> {};

TEST_P(ReportFile, HoldsTheNewTextAloneOrIsLeftAsItWas) {
  const FILE_CASE &Case = GetParam();
  FAKE_VOLUME Volume;
  Volume.DeleteAnswer = Case.DeleteAnswer;
  Volume.SetInfoAnswer = Case.SetInfoAnswer;
  if (Case.OldFile) {
    Volume.Files["marks.csv"] = kOldFile;
  }

  GAUGE_DATA_ENTRY Record{};
  std::strcpy(Record.Token, "Stage5ms");
  std::strcpy(Record.Module, "ZelmoSampleClient");
  Record.StartTimeStamp = 1000;
  Record.EndTimeStamp = 11000;
  REPORT_REGION Regions[1];
  REPORT_MODULE Modules[1];
  REPORT Report;
  ASSERT_EQ(ReportBuild(Report, &Record, 1, Regions, Modules, 1000000, REPORT_COUNTS{}), EFI_SUCCESS);
  // Rendered by the same function that fills the file, so the comparison tests the writing and not
  // the CSV format.
  std::string Expected;
  ReportRenderCsv(Report, REPORT_SINK{Append, &Expected});
  // Were the new text as long as the old, leftover old bytes could not show.
  ASSERT_LT(Expected.size(), kOldFile.size());

  // A non-null start value, so the null check after a failure proves that ReportCreateFile cleared
  // it.
  EFI_FILE_PROTOCOL *File = reinterpret_cast<EFI_FILE_PROTOCOL *>(1);
  ASSERT_EQ(ReportCreateFile(Volume.Root(), "\\marks.csv", &File), Case.Expected);
  if (EFI_ERROR(Case.Expected)) {
    EXPECT_EQ(File, nullptr);
    EXPECT_EQ(Volume.Files["marks.csv"], kOldFile) << "a file that could not be emptied is left as it was";
  } else {
    ASSERT_NE(File, nullptr);
    UINT64 Written = 0;
    EXPECT_EQ(ReportFillFile(File, Report, ReportRenderCsv, &Written), EFI_SUCCESS);
    EXPECT_EQ(Written, Expected.size());
    // The test closes the handle it was given before the open handles are counted.
    File->Close(File);
    EXPECT_EQ(Volume.Files["marks.csv"], Expected) << "the new file holds the new text and nothing else";
  }
  // Checked on both branches, so a failed creation must close what it opened as well.
  EXPECT_EQ(Volume.OpenHandles(), 0u) << "every file handle is closed";
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportFile, ::testing::ValuesIn(kFileCases), RowName());

TEST(ReportFile, RefusesANameLongerThanItsBuffer) {
  FAKE_VOLUME Volume;
  EFI_FILE_PROTOCOL *File = nullptr;
  // A name of 64 characters is refused, and the empty map shows that no file was created under a
  // shortened name.
  EXPECT_EQ(ReportCreateFile(Volume.Root(), std::string(64, 'n').c_str(), &File), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Volume.Files.empty());
}

}  // namespace
