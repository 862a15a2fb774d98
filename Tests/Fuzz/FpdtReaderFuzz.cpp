// zelmo-boot read's parsers over any bytes: a 2-byte length, that many bytes of FPDT, and the
// rest as the FBPT. Properties: each table either parses or names a reason, at a place inside the
// table when it gives one; a parsed FBPT holds as many of our records as its summary says, with
// text no longer than its field; and the report's table and marks.csv take what parses, one CSV
// row per mark (the recorder's boot records are listed after the table).
#include "FuzzInput.h"
#include "Tools/ZelmoBoot/FpdtReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {

using Fuzz::Require;
using namespace ZelmoBoot;

void CheckFailure(const FPDT_ERROR &Error, std::size_t Size, const char *File) {
  Require(!Error.What.empty(), "an error has a reason");
  Require(Error.ExitStatus == kExitFound || Error.ExitStatus == kExitBadInput, "an error has its status");
  Require(!Error.Offset || *Error.Offset < Size, "an error's place inside the table", Error.Message());
  Require(Error.Message().rfind(File, 0) == 0, "an error names the table", Error.Message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  Fuzz::Input In(Data, Size);
  const std::size_t FpdtSize = std::min<std::size_t>(In.U16(), Size >= 2 ? Size - 2 : 0);
  const std::span<const std::uint8_t> All(Data, Size);
  const std::span<const std::uint8_t> Fpdt = All.subspan(std::min<std::size_t>(2, Size), FpdtSize);
  const std::span<const std::uint8_t> Fbpt = All.subspan(std::min<std::size_t>(2, Size) + FpdtSize);

  std::uint64_t Address = 0;
  FPDT_ERROR Error;
  if (ParseFpdt(Fpdt, "FPDT", Address, Error)) {
    Require(Address != 0, "a parsed FPDT points somewhere");
  } else {
    CheckFailure(Error, Fpdt.size(), "FPDT");
  }

  FIRMWARE_BOOT Boot;
  Error = {};
  if (!ParseFbpt(Fbpt, "FBPT", Boot, Error)) {
    CheckFailure(Error, Fbpt.size(), "FBPT");
    return 0;
  }
  Require(!Boot.Summary || Boot.Summary->RecordsInTable == Boot.Records.size(), "the summary's count holds");
  Require(Boot.Summary || Boot.Records.empty(), "no records of ours without our summary");
  for (const FPDT_LOG_ENTRY &Entry : Boot.Records) {
    Require(Entry.Token.size() <= 32 && Entry.Module.size() <= 32, "text within its field");
  }
  const std::string Table = RenderFirmwareBootTable(Boot);
  Require(!Boot.Basic || Table.find("ResetEnd") != std::string::npos, "the basic record is shown");
  const std::string Csv = RenderFirmwareBootCsv(Boot);
  const auto Marks = static_cast<std::size_t>(std::count_if(
      Boot.Records.begin(), Boot.Records.end(), [](const FPDT_LOG_ENTRY &Entry) { return Entry.Kind == 0; }));
  Require(static_cast<std::size_t>(std::count(Csv.begin(), Csv.end(), '\n')) == Marks + 1,
          "one CSV row per mark, after the header");
  return 0;
}
