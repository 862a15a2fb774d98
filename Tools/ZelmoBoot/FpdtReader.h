// Reading the boot back on Linux: the FPDT that the kernel exports, the FBPT it points to (read
// through /dev/mem, since no kernel exports the vendor records), and the recorder's records in
// it. The parsers take bytes, so that tests and the fuzzer give them any table; the reader takes
// paths, so that tests point it at files of their own.
#ifndef ZELMO_BOOT_FPDT_READER_H_
#define ZELMO_BOOT_FPDT_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BootTool.h"

namespace ZelmoBoot {

struct FPDT_SOURCES {
  std::string Fpdt = "/sys/firmware/acpi/tables/FPDT";
  std::string Memory = "/dev/mem";
  // The kernel's own view of the basic record (CONFIG_ACPI_FPDT), files of ns in boot/.
  std::string Sysfs = "/sys/firmware/acpi/fpdt";
  // Opens Memory for reading, as open(2) answers; empty: open(2) itself. Tests refuse with it as
  // a kernel would, which no file can do to root.
  std::function<int(const std::string &Path)> OpenMemory;
};

// The basic boot performance record's five times, in ns since reset; 0 is "not known".
struct FPDT_BASIC {
  std::uint64_t ResetEnd = 0;
  std::uint64_t OsLoaderLoadImageStart = 0;
  std::uint64_t OsLoaderStartImageStart = 0;
  std::uint64_t ExitBootServicesEntry = 0;
  std::uint64_t ExitBootServicesExit = 0;
};

struct FPDT_SUMMARY {
  std::uint64_t CounterFrequency = 0;
  std::uint32_t FrequencySource = 0;  // ZELMO_FPDT_FREQUENCY_*
  std::uint64_t Capacity = 0;
  std::uint64_t RecordsInLog = 0;
  std::uint64_t RecordsInTable = 0;
  std::uint64_t DroppedMarks = 0;
  std::uint64_t UnmatchedEnds = 0;
};

struct FPDT_LOG_ENTRY {
  std::uint16_t Kind = 0;
  bool Ended = false;
  std::uint64_t Handle = 0;
  std::uint64_t StartNs = 0;
  std::uint64_t EndNs = 0;
  std::uint32_t Identifier = 0;
  std::string Token;
  std::string Module;
  std::uint64_t StartTicks = 0;  // the firmware's counter, for the report's own arithmetic
  std::uint64_t EndTicks = 0;
};

// The recorder's sampler, as it counted at the hand-over (ZELMO_FPDT_SAMPLER_RECORD).
struct FPDT_SAMPLER {
  std::uint32_t Source = 0;  // ZELMO_SAMPLER_SOURCE_*
  std::uint64_t RateHz = 0;
  std::uint64_t PeriodTicks = 0;
  std::uint64_t Samples = 0;
  std::uint64_t Dropped = 0;
  std::uint64_t Late = 0;
  std::uint64_t Outside = 0;
  std::uint64_t NotInTable = 0;
  std::uint64_t ImagesInTable = 0;
  std::uint64_t Doubled = 0;
  std::uint64_t Vector = 0;
  std::uint64_t Capacity = 0;
};

struct FPDT_SAMPLED_IMAGE {
  std::uint64_t Samples = 0;
  std::uint64_t ImageBase = 0;
  std::uint64_t ImageSize = 0;
  std::string Name;
};

struct FIRMWARE_BOOT {
  std::uint64_t FbptAddress = 0;
  std::optional<FPDT_BASIC> Basic;
  std::string BasicFrom;                          // the FBPT through /dev/mem, or the kernel's files
  std::optional<FPDT_SUMMARY> Summary;            // set when the FBPT holds the recorder's records
  std::vector<FPDT_LOG_ENTRY> Records;            // the recorder's, in its log's order
  std::optional<FPDT_SAMPLER> Sampler;            // set when the recorder sampled
  std::vector<FPDT_SAMPLED_IMAGE> SampledImages;  // in the sampler's order
};

// Why no boot of the recorder's was read, in the words a fleet's metrics sort machines by.
enum class FPDT_FAULT {
  Malformed,    // a table that is not one
  Unreadable,   // /dev/mem or the FPDT refused or failing
  NoFpdt,       // the firmware published no FPDT
  NoBootTable,  // an FPDT without the basic boot performance pointer
  NotOurs,      // an FBPT of the firmware's own
};

// What went wrong, and the exit status it earns: kExitFound when the firmware simply published
// nothing of ours, kExitBadInput for a table that is not one or memory that cannot be read.
struct FPDT_ERROR {
  std::string File;
  std::optional<std::uint64_t> Offset;  // within the table, when the fault is at a place
  std::string What;
  int ExitStatus = kExitBadInput;
  FPDT_FAULT Fault = FPDT_FAULT::Malformed;

  // "FILE: what is wrong" or "FILE:+0xOFFSET: what is wrong"
  std::string Message() const;
};

// The FPDT's bytes as the kernel exports them: the FBPT's address, from the basic boot
// performance pointer record.
bool ParseFpdt(std::span<const std::uint8_t> Table, const std::string &File, std::uint64_t &FbptAddress,
               FPDT_ERROR &Error);

// The FBPT's bytes, from its header to its Length: the basic record, and the recorder's records
// after its summary. Records of other types, and the vendor records of other firmware, are
// stepped over by their length. An FBPT without our summary is no error here: Boot.Summary stays
// empty.
bool ParseFbpt(std::span<const std::uint8_t> Table, const std::string &File, FIRMWARE_BOOT &Boot, FPDT_ERROR &Error);

// The whole road from the paths. Fails with kExitFound for no FPDT and for an FPDT or FBPT with
// none of our records; with kExitBadInput for memory that cannot be read and tables that are
// malformed. Where /dev/mem is refused but the kernel exports the basic record, Boot.Basic is
// still filled from there before the failure.
bool ReadFirmwareBoot(const FPDT_SOURCES &Sources, FIRMWARE_BOOT &Boot, FPDT_ERROR &Error);

// The basic record, the summary and the report's table of the records, with the report's section
// of the sampled time where the recorder sampled.
std::string RenderFirmwareBootTable(const FIRMWARE_BOOT &Boot);
// The records as the report's marks.csv.
std::string RenderFirmwareBootCsv(const FIRMWARE_BOOT &Boot);

// The marks' regions as the report's table gives them, in its order: its microseconds, from the
// counter's ticks where the summary's frequency serves.
struct FIRMWARE_REGION {
  std::string Module;
  std::string Token;
  std::uint64_t StartUs = 0;
  std::optional<std::uint64_t> DurationUs;  // ended regions only
};
std::vector<FIRMWARE_REGION> FirmwareBootRegions(const FIRMWARE_BOOT &Boot);

// zelmo-boot read [--fpdt FILE] [--memory FILE] [--sysfs DIR] [--csv OUT]
int RunReadCommand(const std::vector<std::string> &Arguments, BOOT_TOOL_IO &Io);

}  // namespace ZelmoBoot

#endif  // ZELMO_BOOT_FPDT_READER_H_
