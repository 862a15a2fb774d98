// The firmware's definitions come first: they define NULL as the firmware code expects it.
#include "ZelmoReportLib/ReportModel.h"
#include "ZelmoReportLib/ReportRender.h"
#include "ZelmoBootPerformanceRecords.h"

#include "FpdtReader.h"

#include "FpdtSampled.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace ZelmoBoot {

namespace {

// The ACPI header is 36 bytes; the FBPT's own header 8. Every performance record starts with
// type (2 bytes), length (1) and revision (1).
constexpr std::size_t kAcpiHeaderSize = 36;
// Signature at byte 0 and length at byte 4, four bytes each; the records follow directly.
constexpr std::size_t kFbptHeaderSize = 8;
constexpr std::size_t kRecordHeaderSize = 4;
// The 4-byte header, 4 reserved bytes and the 8-byte address that ParseFpdt reads at offset 8.
constexpr std::size_t kBasicPointerLength = 16;
// The 4-byte header, 4 reserved bytes and five 8-byte times, the last at offset 40.
constexpr std::size_t kBasicRecordLength = 48;
// Record types are numbered separately in each table: this one counts in the FPDT, the next in the
// FBPT.
constexpr std::uint16_t kBasicPointerType = 0x0000;
constexpr std::uint16_t kBasicRecordType = 0x0002;
// No FBPT the recorder writes comes near this (65536 records are under 7 MiB); a larger length
// read from memory is not a table.
constexpr std::uint32_t kFbptMaximumLength = 16u << 20;
// The FPDT the kernel exports is small; a file far larger is not one.
constexpr std::size_t kFpdtMaximumBytes = 1u << 20;

// The parsers below read these records at fixed byte offsets, not through the structs. A struct
// that changes size stops the build here, before those offsets can fall out of step: the log
// record's last field, for one, is read at 112 and ends at 120.
static_assert(sizeof(ZELMO_FPDT_SUMMARY_RECORD) == 72 && sizeof(ZELMO_FPDT_LOG_RECORD) == 120);
static_assert(sizeof(ZELMO_FPDT_SAMPLER_RECORD) == 96 && sizeof(ZELMO_FPDT_SAMPLED_IMAGE_RECORD) == 64);

// Copies the bytes out, since a field in a byte buffer need not be aligned for T. It checks no
// bounds: the caller must know that Offset + sizeof(T) lies within Bytes. The value is taken in
// the host's byte order.
template <typename T>
T Read(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  T Value{};
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

// The longest text is "0x", 16 digits and the ending zero, 19 bytes of the 24.
std::string Hex(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Fills in the whole error and returns false, so that a check can report and leave with "return
// Fail(...)". Offset is the byte within the table, or nullopt when the fault concerns the table as
// a whole.
bool Fail(FPDT_ERROR &Error, const std::string &File, std::optional<std::uint64_t> Offset, std::string What,
          FPDT_FAULT Fault = FPDT_FAULT::Malformed) {
  Error.File = File;
  Error.Offset = Offset;
  Error.What = std::move(What);
  Error.Fault = Fault;
  // A table that is broken or cannot be read exits with 2. The other faults, such as no FPDT or a
  // table without the recorder's records, are findings about the machine and exit with 1.
  Error.ExitStatus = Fault == FPDT_FAULT::Malformed || Fault == FPDT_FAULT::Unreadable ? kExitBadInput : kExitFound;
  return false;
}

// Stops at the first zero byte or at the field's end, so a text that fills its field without a
// zero is still read within bounds.
std::string TextOf(std::span<const std::uint8_t> Field) {
  const auto *Begin = reinterpret_cast<const char *>(Field.data());
  return std::string(Begin, strnlen(Begin, Field.size()));
}

// The caller must first check that the record is long enough to hold the GUID; ParseFbpt asks for
// 24 bytes before it calls.
bool IsOurs(std::span<const std::uint8_t> Summary) {
  static const EFI_GUID kProducer = ZELMO_BOOT_PERFORMANCE_LOG_GUID;
  return std::memcmp(Summary.data() + UEFI_OFFSET_OF(ZELMO_FPDT_SUMMARY_RECORD, Producer), &kProducer,
                     sizeof(kProducer)) == 0;
}

// Whole file, or nothing: Missing tells "no such file" from the other failures.
bool ReadWholeFile(const std::string &Path, std::size_t Limit, std::vector<std::uint8_t> &Bytes, int &Errno) {
  // On false, Errno gives the reason, and ReadFirmwareBoot tells ENOENT from the rest by it. Bytes
  // may then hold a part of the file.
  const int Descriptor = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    Errno = errno;
    return false;
  }
  Bytes.clear();
  std::uint8_t Buffer[4096];
  // Reads until read returns 0 instead of asking for the size first, as the size that sysfs
  // reports for a file need not be that of its content.
  for (;;) {
    const ssize_t Count = read(Descriptor, Buffer, sizeof(Buffer));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      Errno = errno;
      close(Descriptor);
      return false;
    }
    if (Count == 0) {
      break;
    }
    Bytes.insert(Bytes.end(), Buffer, Buffer + Count);
    // Checked after each block, so at most one 4096-byte buffer past Limit is ever held. A file of
    // exactly Limit bytes passes.
    if (Bytes.size() > Limit) {
      Errno = EFBIG;
      close(Descriptor);
      return false;
    }
  }
  close(Descriptor);
  return true;
}

// Fills Target completely or fails. pread takes the position with each call, so the descriptor's
// own offset plays no part.
bool ReadAt(int Descriptor, std::uint64_t Address, std::uint8_t *Target, std::size_t Size, int &Errno) {
  std::size_t Done = 0;
  while (Done < Size) {
    const ssize_t Count = pread(Descriptor, Target + Done, Size - Done, static_cast<off_t>(Address + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      // A count of 0 means that the file ended before Size bytes; pread sets no errno for that, so
      // EIO stands in.
      Errno = Count == 0 ? EIO : errno;
      return false;
    }
    Done += static_cast<std::size_t>(Count);
  }
  return true;
}

// The kernel's files of the basic record, where it was built with CONFIG_ACPI_FPDT: one decimal
// number of ns and a line end in each, named for what the kernel calls the times. A file that
// holds anything else, or a number past 64 bits, gives no record rather than a wrong one.
std::optional<FPDT_BASIC> ReadSysfsBasic(const std::string &Folder) {
  // Reads one file into one field. The limit of 32 bytes leaves room for the 20 digits of the
  // largest 64-bit number and its line end.
  const auto Value = [&](const char *Name, std::uint64_t &Target) {
    std::vector<std::uint8_t> Text;
    int Errno = 0;
    if (!ReadWholeFile(Folder + "/boot/" + Name, 32, Text, Errno)) {
      return false;
    }
    if (!Text.empty() && Text.back() == '\n') {
      Text.pop_back();
    }
    std::uint64_t Number = 0;
    for (const std::uint8_t Character : Text) {
      // The subtraction is unsigned, so a character below '0' wraps to a huge number and the one
      // test against 9 refuses both sides: a space, 32 - 48, wraps, and ':' gives 10.
      const std::uint64_t Digit = Character - std::uint64_t{'0'};
      if (Digit > 9 || Number > (UINT64_MAX - Digit) / 10) {
        return false;
      }
      Number = Number * 10 + Digit;
    }
    Target = Number;
    // An empty file, or one with a line end alone, passes the loop with Number 0; without this
    // test it would count as a time of 0.
    return !Text.empty();
  };
  FPDT_BASIC Basic;
  // All five or nothing: the first file that fails ends the chain, and the half-filled record is
  // dropped.
  if (Value("firmware_start_ns", Basic.ResetEnd) && Value("bootloader_load_ns", Basic.OsLoaderLoadImageStart) &&
      Value("bootloader_launch_ns", Basic.OsLoaderStartImageStart) &&
      Value("exitbootservice_start_ns", Basic.ExitBootServicesEntry) &&
      Value("exitbootservice_end_ns", Basic.ExitBootServicesExit)) {
    return Basic;
  }
  return std::nullopt;
}

// The tail of a sentence whose subject the caller supplies, as in "the FBPT " + Refusal(Errno).
// The advice about root is given for EACCES and EPERM, where permission is the cause.
std::string Refusal(int Errno) {
  if (Errno == EACCES || Errno == EPERM) {
    return std::string("refused (") + std::strerror(Errno) +
           "): reading it takes root, on a kernel that is not locked down and whose /dev/mem lets the "
           "reserved memory be read";
  }
  return std::string("cannot be read (") + std::strerror(Errno) + ")";
}

// The report's renderers hand over their text piece by piece through a REPORT_SINK; Context is the
// std::string that gathers it. Length decides how much is taken, not a zero byte.
void Collect(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  static_cast<std::string *>(Context)->append(Text, Length);
}

// The recorder's records as the report's records. With the summary's counter frequency, its
// ticks go through the report's own arithmetic and give the report's very microseconds; without
// one the FPDT's ns serve, on a 1 GHz counter.
struct BUILT {
  // Report and its regions refer to the storage in these vectors, so a BUILT must outlive each use
  // of its Report, and the vectors must not change size after Build.
  std::vector<GAUGE_DATA_ENTRY> Records;
  std::vector<REPORT_REGION> Regions;
  std::vector<REPORT_MODULE> Modules;
  REPORT Report{};
  // True when the times in Records are counter ticks, false when they are nanoseconds.
  bool Ticks = false;
};
// At this frequency one tick is one nanosecond, so StartNs can stand where the report expects
// ticks.
constexpr UINT64 kNanosecondCounterHz = 1000000000ULL;

// The report's table and marks.csv hold the marks; the recorder's own records of the boot (kinds
// of images loaded, starts, connects) are listed after the table, as the report lists them.
constexpr std::uint16_t kMarkKind = 0;

// Copies the marks of Boot into the report's own record form and runs ReportBuild over them. The
// table, the CSV and the regions all come from here, so they agree on which records count and on
// the unit of time.
void Build(BUILT &Built, const FIRMWARE_BOOT &Boot) {
  // The choice between ticks and ns is made once for the whole boot: mixing the two within one
  // report would put its regions on different scales.
  const UINT64 Frequency = Boot.Summary ? Boot.Summary->CounterFrequency : 0;
  Built.Ticks = Frequency >= kReportMinimumFrequencyHz && Frequency <= kReportMaximumFrequencyHz;
  Built.Records.clear();
  for (const FPDT_LOG_ENTRY &Entry : Boot.Records) {
    if (Entry.Kind != kMarkKind) {
      continue;
    }
    GAUGE_DATA_ENTRY &Record = Built.Records.emplace_back();
    // Zeroes the texts too: the copies below take at most PERFORMANCE_STRING_SIZE - 1 bytes, so
    // the last byte stays zero and a long name is cut, not left without an end.
    Record = {};
    Record.Handle = Entry.Handle;
    std::memcpy(Record.Token, Entry.Token.data(),
                std::min<std::size_t>(Entry.Token.size(), PERFORMANCE_STRING_SIZE - 1));
    std::memcpy(Record.Module, Entry.Module.data(),
                std::min<std::size_t>(Entry.Module.size(), PERFORMANCE_STRING_SIZE - 1));
    Record.StartTimeStamp = Built.Ticks ? Entry.StartTicks : Entry.StartNs;
    // An end of 0 marks a region that never ended, whatever the end fields of such an entry hold.
    Record.EndTimeStamp = !Entry.Ended ? 0 : Built.Ticks ? Entry.EndTicks : Entry.EndNs;
  }
  // One slot per record, sized before ReportBuild is given the pointers. The modules need no more
  // than that, since each record names one.
  Built.Regions.resize(Built.Records.size());
  Built.Modules.resize(Built.Records.size());
  REPORT_COUNTS Counts = {};
  // Without a summary the counts stay zero and their first member FALSE, so they are not passed
  // off as known.
  if (Boot.Summary) {
    Counts = {TRUE, Boot.Summary->Capacity, Boot.Summary->DroppedMarks, Boot.Summary->UnmatchedEnds};
  }
  // Cannot fail: the frequency is in range, the storage is there, and the FBPT's length bounds
  // the records far below kReportMaximumCount.
  ReportBuild(Built.Report, Built.Records.data(), Built.Records.size(), Built.Regions.data(), Built.Modules.data(),
              Built.Ticks ? Frequency : kNanosecondCounterHz, Counts);
}

// Where the table's frequency came from, in the words of the report's table. A source this reader
// does not know is said as such rather than taken for one it knows.
const char *FrequencyOrigin(const BUILT &Built, const FPDT_SUMMARY &Summary) {
  // Comes before the source is looked at: when the ticks were not used, how their frequency was
  // measured says nothing about the times shown.
  if (!Built.Ticks) {
    return "ns, the FPDT's; the recorder's unknown";
  }
  switch (Summary.FrequencySource) {
    case ZELMO_FPDT_FREQUENCY_STALL:
      return "the recorder's, measured against Stall";
    case ZELMO_FPDT_FREQUENCY_TIMER:
      return "the recorder's, measured against the firmware's timer";
    default:
      return "the recorder's, measured in a way this reader does not know";
  }
}

// Both tables keep their length at byte 4 and run records of one header shape after their own
// header, so both are walked by the same checks.
bool ReadTableLength(std::span<const std::uint8_t> Table, std::size_t HeaderSize, const char *Name,
                     const std::string &File, std::uint32_t &Length, FPDT_ERROR &Error) {
  // Reads bytes 4 to 7, so the caller must have checked that Table holds at least HeaderSize
  // bytes. A Table longer than Length is accepted; the walk then stops at Length and leaves the
  // rest alone.
  Length = Read<std::uint32_t>(Table, 4);
  if (Length < HeaderSize || Length > Table.size()) {
    return Fail(Error, File, 4,
                std::string("the ") + Name + "'s length " + std::to_string(Length) + " is not within its " +
                    std::to_string(Table.size()) + " bytes");
  }
  return true;
}

// Checks the record at Offset before a caller looks at its fields. Once it returns true, Offset +
// RecordLength is at most Length, so both walks stay within the table.
bool ReadRecordHeader(std::span<const std::uint8_t> Table, std::uint32_t Length, std::size_t Offset,
                      const std::string &File, std::uint16_t &Type, std::uint8_t &RecordLength, FPDT_ERROR &Error) {
  // Offset is below Length in both loops, so the subtraction cannot wrap. With Length 100 and
  // Offset 98, 2 bytes are left and the 4-byte header does not fit.
  if (Length - Offset < kRecordHeaderSize) {
    return Fail(Error, File, Offset, "a record header runs past the table's end");
  }
  Type = Read<std::uint16_t>(Table, Offset);
  RecordLength = Table[Offset + 2];
  // Linux drops the whole table at such a record; so does the reader, loudly.
  if (RecordLength < kRecordHeaderSize) {
    // A length of 0 would also leave Offset where it is, and the walk would not end.
    return Fail(Error, File, Offset, "record length " + std::to_string(RecordLength) + " is wrong");
  }
  if (RecordLength > Length - Offset) {
    return Fail(
        Error, File, Offset,
        "record of type " + Hex(Type) + " and length " + std::to_string(RecordLength) + " runs past the table's end");
  }
  return true;
}

}  // namespace

// With an offset of 36 in a file T the message reads "T:+0x24: " and what was wrong; without one,
// "T: " and the same.
std::string FPDT_ERROR::Message() const { return File + (Offset ? ":+" + Hex(*Offset) : std::string()) + ": " + What; }

// Finds the address of the FBPT in the FPDT. FbptAddress is written only on success. The checksum
// in the header is not looked at.
bool ParseFpdt(std::span<const std::uint8_t> Table, const std::string &File, std::uint64_t &FbptAddress,
               FPDT_ERROR &Error) {
  if (Table.size() < kAcpiHeaderSize || std::memcmp(Table.data(), "FPDT", 4) != 0) {
    return Fail(Error, File, std::nullopt, "not an FPDT: no 36-byte header with the signature \"FPDT\"");
  }
  std::uint32_t Length = 0;
  if (!ReadTableLength(Table, kAcpiHeaderSize, "FPDT", File, Length, Error)) {
    return false;
  }
  std::optional<std::uint64_t> Found;
  // No step in the header: the body adds RecordLength, which ReadRecordHeader has found to be at
  // least 4, so the walk moves on each time.
  for (std::size_t Offset = kAcpiHeaderSize; Offset < Length;) {
    std::uint16_t Type = 0;
    std::uint8_t RecordLength = 0;
    if (!ReadRecordHeader(Table, Length, Offset, File, Type, RecordLength, Error)) {
      return false;
    }
    if (Type == kBasicPointerType) {
      if (RecordLength != kBasicPointerLength) {
        return Fail(
            Error, File, Offset,
            "the basic boot performance pointer record's length is " + std::to_string(RecordLength) + ", not 16");
      }
      // If the table holds several such records, the last one counts. The 4 bytes between the
      // header and the address are reserved.
      Found = Read<std::uint64_t>(Table, Offset + 8);
    }
    Offset += RecordLength;
  }
  // An address of 0 is treated like a missing record, and both are reported as a finding, exit 1,
  // not as a malformed table.
  if (!Found || *Found == 0) {
    return Fail(Error, File, std::nullopt,
                "the FPDT points to no basic boot performance table: it holds none of our records",
                FPDT_FAULT::NoBootTable);
  }
  FbptAddress = *Found;
  return true;
}

namespace {

// The caller must have checked the length: the last field is read at 88 and ends at 96, the size
// asserted above.
FPDT_SAMPLER ParseSamplerRecord(std::span<const std::uint8_t> Record) {
  FPDT_SAMPLER Sampler;
  Sampler.Source = Read<std::uint32_t>(Record, 4);
  Sampler.RateHz = Read<std::uint64_t>(Record, 8);
  Sampler.PeriodTicks = Read<std::uint64_t>(Record, 16);
  Sampler.Samples = Read<std::uint64_t>(Record, 24);
  Sampler.Dropped = Read<std::uint64_t>(Record, 32);
  Sampler.Late = Read<std::uint64_t>(Record, 40);
  Sampler.Outside = Read<std::uint64_t>(Record, 48);
  Sampler.NotInTable = Read<std::uint64_t>(Record, 56);
  Sampler.ImagesInTable = Read<std::uint64_t>(Record, 64);
  Sampler.Doubled = Read<std::uint64_t>(Record, 72);
  Sampler.Vector = Read<std::uint64_t>(Record, 80);
  Sampler.Capacity = Read<std::uint64_t>(Record, 88);
  return Sampler;
}

// Every sample is charged once: to an image in the table, outside every image, or to an image
// past the table's room. Counts that do not add up are a damaged table, not a boot to show.
bool SampledCountsAgree(const FPDT_SAMPLER &Sampler, const std::vector<FPDT_SAMPLED_IMAGE> &Images,
                        const std::string &File, FPDT_ERROR &Error) {
  // Compared before the sums, so that a table that lost image records is reported as that and not
  // as samples that do not add up.
  if (Sampler.ImagesInTable != Images.size()) {
    return Fail(Error, File, std::nullopt,
                "the sampler record counts " + std::to_string(Sampler.ImagesInTable) + " images, the table holds " +
                    std::to_string(Images.size()));
  }
  // In 128 bits' worth of headroom: each count is below 2^64 and there are fewer than 2^16 images.
  unsigned __int128 Charged = static_cast<unsigned __int128>(Sampler.Outside) + Sampler.NotInTable;
  for (const FPDT_SAMPLED_IMAGE &Image : Images) {
    Charged += Image.Samples;
  }
  // With 100 samples, 10 outside and 5 not in the table, the images must hold 85 between them. The
  // sum is wide enough not to wrap, so counts past 64 bits cannot match by accident.
  if (Charged != Sampler.Samples) {
    return Fail(Error, File, std::nullopt,
                "the sampler record counts " + std::to_string(Sampler.Samples) +
                    " samples, its images and those outside them add up to another number");
  }
  return true;
}

}  // namespace

// Walks the FBPT once and sorts its records into Boot. Order matters: log and sampler records
// count only after the recorder's summary, and image records only after the sampler; before that
// they are passed over like records of an unknown type. On false Boot keeps what was read up to
// the fault. FbptAddress is left alone, since ReadFirmwareBoot has set it by then.
bool ParseFbpt(std::span<const std::uint8_t> Table, const std::string &File, FIRMWARE_BOOT &Boot, FPDT_ERROR &Error) {
  Boot.Basic.reset();
  Boot.Summary.reset();
  Boot.Records.clear();
  Boot.Sampler.reset();
  Boot.SampledImages.clear();
  if (Table.size() < kFbptHeaderSize || std::memcmp(Table.data(), "FBPT", 4) != 0) {
    return Fail(Error, File, std::nullopt, "not an FBPT: no signature \"FBPT\"");
  }
  std::uint32_t Length = 0;
  if (!ReadTableLength(Table, kFbptHeaderSize, "FBPT", File, Length, Error)) {
    return false;
  }
  for (std::size_t Offset = kFbptHeaderSize; Offset < Length;) {
    std::uint16_t Type = 0;
    std::uint8_t RecordLength = 0;
    if (!ReadRecordHeader(Table, Length, Offset, File, Type, RecordLength, Error)) {
      return false;
    }
    // Cut to the record's own length, which the header check has held against the table's end.
    // Each branch then compares that length with the exact size before it reads fields.
    const std::span<const std::uint8_t> Record = Table.subspan(Offset, RecordLength);
    // Returns false, like Fail, with the offset of the record at hand.
    const auto WrongLength = [&](const char *Name, std::size_t Expected) {
      return Fail(
          Error, File, Offset,
          std::string(Name) + "'s length is " + std::to_string(RecordLength) + ", not " + std::to_string(Expected));
    };
    if (Type == kBasicRecordType) {
      if (RecordLength != kBasicRecordLength) {
        return WrongLength("the basic boot performance record", kBasicRecordLength);
      }
      Boot.Basic =
          FPDT_BASIC{Read<std::uint64_t>(Record, 8), Read<std::uint64_t>(Record, 16), Read<std::uint64_t>(Record, 24),
                     Read<std::uint64_t>(Record, 32), Read<std::uint64_t>(Record, 40)};
      // The same field names the sysfs folder when the record came from there, so the table can
      // say where the times are from.
      Boot.BasicFrom = File;
    } else if (Type == ZELMO_FPDT_RECORD_TYPE_SUMMARY && RecordLength >= 24 && IsOurs(Record)) {
      // Reached only when the GUID matched. A record of this type from another producer is
      // skipped, but one that carries the recorder's GUID and has the wrong size is an error.
      if (RecordLength != sizeof(ZELMO_FPDT_SUMMARY_RECORD)) {
        return WrongLength("the recorder's summary", sizeof(ZELMO_FPDT_SUMMARY_RECORD));
      }
      // Refused because the count in the summary is held against all log records; with two
      // summaries it would be unclear which one they belong to.
      if (Boot.Summary) {
        return Fail(Error, File, Offset, "a second summary of the recorder's records");
      }
      // The values stand in the order of FPDT_SUMMARY's members, not of the record, which is why
      // offset 24 comes before offset 4.
      Boot.Summary = FPDT_SUMMARY{Read<std::uint64_t>(Record, 24), Read<std::uint32_t>(Record, 4),
                                  Read<std::uint64_t>(Record, 32), Read<std::uint64_t>(Record, 40),
                                  Read<std::uint64_t>(Record, 48), Read<std::uint64_t>(Record, 56),
                                  Read<std::uint64_t>(Record, 64)};
    } else if (Type == ZELMO_FPDT_RECORD_TYPE_LOG && Boot.Summary) {
      if (RecordLength != sizeof(ZELMO_FPDT_LOG_RECORD)) {
        return WrongLength("the recorder's log record", sizeof(ZELMO_FPDT_LOG_RECORD));
      }
      FPDT_LOG_ENTRY Entry;
      Entry.Kind = Read<std::uint16_t>(Record, 4);
      // The flags are 16 bits, of which only this one is looked at; the end times are read
      // regardless and mean something only when it is set.
      Entry.Ended = (Read<std::uint16_t>(Record, 6) & ZELMO_FPDT_LOG_RECORD_ENDED) != 0;
      Entry.Handle = Read<std::uint64_t>(Record, 8);
      Entry.StartNs = Read<std::uint64_t>(Record, 16);
      Entry.EndNs = Read<std::uint64_t>(Record, 24);
      Entry.Identifier = Read<std::uint32_t>(Record, 32);
      Entry.Token = TextOf(Record.subspan(40, ZELMO_FPDT_TEXT_SIZE));
      Entry.Module = TextOf(Record.subspan(72, ZELMO_FPDT_TEXT_SIZE));
      Entry.StartTicks = Read<std::uint64_t>(Record, 104);
      Entry.EndTicks = Read<std::uint64_t>(Record, 112);
      Boot.Records.push_back(std::move(Entry));
    } else if (Type == ZELMO_FPDT_RECORD_TYPE_SAMPLER && Boot.Summary) {
      if (RecordLength != sizeof(ZELMO_FPDT_SAMPLER_RECORD)) {
        return WrongLength("the recorder's sampler record", sizeof(ZELMO_FPDT_SAMPLER_RECORD));
      }
      // One sampler per table, as SampledCountsAgree checks all the images against it.
      if (Boot.Sampler) {
        return Fail(Error, File, Offset, "a second sampler record");
      }
      Boot.Sampler = ParseSamplerRecord(Record);
    } else if (Type == ZELMO_FPDT_RECORD_TYPE_SAMPLED_IMAGE && Boot.Sampler) {
      if (RecordLength != sizeof(ZELMO_FPDT_SAMPLED_IMAGE_RECORD)) {
        return WrongLength("the recorder's sampled image record", sizeof(ZELMO_FPDT_SAMPLED_IMAGE_RECORD));
      }
      Boot.SampledImages.push_back(FPDT_SAMPLED_IMAGE{Read<std::uint64_t>(Record, 8), Read<std::uint64_t>(Record, 16),
                                                      Read<std::uint64_t>(Record, 24),
                                                      TextOf(Record.subspan(32, ZELMO_FPDT_TEXT_SIZE))});
    }
    // Also the way past records that no branch took: their length alone is enough to step over
    // them.
    Offset += RecordLength;
  }
  // Can be checked only after the walk, when all the images are in.
  if (Boot.Sampler && !SampledCountsAgree(*Boot.Sampler, Boot.SampledImages, File, Error)) {
    return false;
  }
  // Shows a table that lost log records, or gained some, though each record in it was well formed.
  if (Boot.Summary && Boot.Summary->RecordsInTable != Boot.Records.size()) {
    return Fail(Error, File, std::nullopt,
                "the recorder's summary counts " + std::to_string(Boot.Summary->RecordsInTable) +
                    " records, the table holds " + std::to_string(Boot.Records.size()));
  }
  return true;
}

// Follows the chain from the FPDT to the address of the FBPT and on to its records, and stops at
// the first link that fails. False does not mean an empty Boot: the basic record may be there, and
// RunReadCommand prints it.
bool ReadFirmwareBoot(const FPDT_SOURCES &Sources, FIRMWARE_BOOT &Boot, FPDT_ERROR &Error) {
  Boot = {};
  std::vector<std::uint8_t> Fpdt;
  int Errno = 0;
  if (!ReadWholeFile(Sources.Fpdt, kFpdtMaximumBytes, Fpdt, Errno)) {
    if (Errno == ENOENT) {
      return Fail(Error, Sources.Fpdt, std::nullopt,
                  "no FPDT: the firmware published no Firmware Performance Data Table", FPDT_FAULT::NoFpdt);
    }
    return Fail(Error, Sources.Fpdt, std::nullopt, Refusal(Errno), FPDT_FAULT::Unreadable);
  }
  if (!ParseFpdt(Fpdt, Sources.Fpdt, Boot.FbptAddress, Error)) {
    return false;
  }
  // Names the FBPT in messages by file and address, such as "/dev/mem@0x1000"; offsets within the
  // table are added to it by Message.
  const std::string Where = Sources.Memory + "@" + Hex(Boot.FbptAddress);
  // A caller may supply its own way to open memory. The descriptor it returns is closed here, and
  // a negative one is taken as a failure with errno set.
  const int Memory =
      Sources.OpenMemory ? Sources.OpenMemory(Sources.Memory) : open(Sources.Memory.c_str(), O_RDONLY | O_CLOEXEC);
  // The header is read on its own first, since it holds the length that says how much more to
  // read.
  std::uint8_t Header[kFbptHeaderSize];
  if (Memory < 0 || !ReadAt(Memory, Boot.FbptAddress, Header, sizeof(Header), Errno)) {
    // When open failed, Errno has not been set yet; when the read failed, ReadAt has set it, so
    // close cannot disturb it.
    if (Memory < 0) {
      Errno = errno;
    } else {
      close(Memory);
    }
    // The kernel's files can give the basic record but none of the recorder's, so the call still
    // fails with Unreadable, and the message says what was saved.
    if (auto Basic = ReadSysfsBasic(Sources.Sysfs)) {
      Boot.Basic = Basic;
      Boot.BasicFrom = Sources.Sysfs + "/boot";
    }
    return Fail(Error, Where, std::nullopt,
                "the FBPT " + Refusal(Errno) +
                    (Boot.Basic ? "; the kernel's " + Sources.Sysfs + " gives the basic record alone" : ""),
                FPDT_FAULT::Unreadable);
  }
  const std::uint32_t Length = Read<std::uint32_t>(Header, 4);
  // Tested before the buffer is allocated: the length comes from whatever lies at that address,
  // and a stray value could ask for up to 4 GiB.
  if (std::memcmp(Header, "FBPT", 4) != 0 || Length < kFbptHeaderSize || Length > kFbptMaximumLength) {
    close(Memory);
    return Fail(Error, Where, std::nullopt,
                "the FPDT points to no FBPT: no signature \"FBPT\" with a length of at most 16 MiB there");
  }
  // The table is read again from its first byte, header included, so that ParseFbpt gets it whole
  // and its offsets count from the table's start.
  std::vector<std::uint8_t> Fbpt(Length);
  const bool Read = ReadAt(Memory, Boot.FbptAddress, Fbpt.data(), Fbpt.size(), Errno);
  // Closed before the result is looked at, which serves both outcomes; Errno was stored by ReadAt.
  close(Memory);
  if (!Read) {
    return Fail(Error, Where, std::nullopt, "the FBPT's " + std::to_string(Length) + " bytes " + Refusal(Errno),
                FPDT_FAULT::Unreadable);
  }
  if (!ParseFbpt(Fbpt, Where, Boot, Error)) {
    return false;
  }
  // The table was well formed, so this is a finding, exit 1. Its basic record stays in Boot and
  // can still be shown.
  if (!Boot.Summary) {
    return Fail(Error, Where, std::nullopt,
                "the FBPT holds none of our records: the firmware's own table, not the recorder's",
                FPDT_FAULT::NotOurs);
  }
  return true;
}

// Takes a Boot from a failed read as well: each part is printed if it is there, and an empty Boot
// gives an empty text.
std::string RenderFirmwareBootTable(const FIRMWARE_BOOT &Boot) {
  std::ostringstream Out;
  if (Boot.Basic) {
    const FPDT_BASIC &B = *Boot.Basic;
    Out << "Firmware basic boot performance record (ns since reset, from " << Boot.BasicFrom << ")\n";
    const std::pair<const char *, std::uint64_t> Fields[] = {{"ResetEnd", B.ResetEnd},
                                                             {"OsLoaderLoadImageStart", B.OsLoaderLoadImageStart},
                                                             {"OsLoaderStartImageStart", B.OsLoaderStartImageStart},
                                                             {"ExitBootServicesEntry", B.ExitBootServicesEntry},
                                                             {"ExitBootServicesExit", B.ExitBootServicesExit}};
    for (const auto &[Name, Value] : Fields) {
      char Line[96];
      // At most 61 characters: 2 spaces, 24 for the name, a space, 20 digits, the 13 of the note
      // and the line end. A time of 0 is how the firmware leaves a field it did not fill.
      std::snprintf(Line, sizeof(Line), "  %-24s %20llu%s\n", Name, static_cast<unsigned long long>(Value),
                    Value == 0 ? "  (not known)" : "");
      Out << Line;
    }
  }
  // Everything below comes from the recorder and needs the summary's counts and frequency.
  if (!Boot.Summary) {
    return Out.str();
  }
  const FPDT_SUMMARY &S = *Boot.Summary;
  Out << "Recorder's records: " << S.RecordsInTable << " of " << S.RecordsInLog << " in the log (capacity "
      << S.Capacity << "), dropped marks " << S.DroppedMarks << ", unmatched ends " << S.UnmatchedEnds << "\n";
  BUILT Built;
  Build(Built, Boot);
  std::string Table;
  const REPORT_SINK Sink = {Collect, &Table};
  // Table receives the text through Collect; Built must live until this returns, as its Report
  // refers to its vectors.
  ReportRenderTable(Built.Report, FrequencyOrigin(Built, *Boot.Summary), Sink);
  Out << Table;
  if (Boot.Sampler) {
    Out << RenderFirmwareSampled(*Boot.Sampler, Boot.SampledImages, Boot.Summary->CounterFrequency);
  }
  // Build makes one record per mark, so the difference is the number of entries of other kinds: 50
  // entries with 42 marks leave 8.
  const std::size_t BootRecords = Boot.Records.size() - Built.Records.size();
  if (BootRecords != 0) {
    Out << "Boot records: " << BootRecords << " (images loaded, starts, connects)\n";
    for (const FPDT_LOG_ENTRY &Entry : Boot.Records) {
      if (Entry.Kind == kMarkKind) {
        continue;
      }
      std::string Line = "  " + Entry.Token + " " + Entry.Module + (Entry.Ended ? "" : " (open)");
      for (char &Character : Line) {
        // The texts are bytes out of memory; a control character could move the cursor or break
        // the line, so what is not printable ASCII becomes '?'. Bytes from 0x80 up fail the test
        // whether char is signed or not.
        Character = Character >= 0x20 && Character < 0x7F ? Character : '?';
      }
      Out << Line << "\n";
    }
  }
  return Out.str();
}

// Holds the marks alone, as Build leaves the other kinds out; their list appears only in the
// printed table.
std::string RenderFirmwareBootCsv(const FIRMWARE_BOOT &Boot) {
  BUILT Built;
  Build(Built, Boot);
  std::string Csv;
  const REPORT_SINK Sink = {Collect, &Csv};
  ReportRenderCsv(Built.Report, Sink);
  return Csv;
}

// Gives the regions as values of their own: Built and the records its regions point to are gone on
// return, so the texts are copied out.
std::vector<FIRMWARE_REGION> FirmwareBootRegions(const FIRMWARE_BOOT &Boot) {
  BUILT Built;
  Build(Built, Boot);
  std::vector<FIRMWARE_REGION> Regions;
  Regions.reserve(Built.Report.KindCount[static_cast<UINTN>(REPORT_KIND::Mark)]);
  for (UINTN Index = 0; Index < Built.Report.Count; Index++) {
    const REPORT_REGION &Region = Built.Report.Regions[Index];
    // Build passes only marks, but the report sorts its regions into kinds of its own, so the kind
    // is asked again here.
    if (Region.Kind != REPORT_KIND::Mark) {
      continue;
    }
    FIRMWARE_REGION &Out = Regions.emplace_back();
    Out.Module = TextOf({reinterpret_cast<const std::uint8_t *>(Region.Record->Module), PERFORMANCE_STRING_SIZE});
    Out.Token = TextOf({reinterpret_cast<const std::uint8_t *>(Region.Record->Token), PERFORMANCE_STRING_SIZE});
    Out.StartUs = Region.StartUs;
    // Only a region that ended properly has a duration to give; for the others DurationUs stays as
    // it was constructed, so callers can tell them apart.
    if (Region.State == REGION_STATE::Ended) {
      Out.DurationUs = Region.DurationUs;
    }
  }
  return Regions;
}

namespace {

constexpr const char *kReadUsage =
    "usage: zelmo-boot read [--csv OUT] [--fpdt FILE] [--memory FILE] [--sysfs DIR]\n"
    "\n"
    "Reads the boot that the Zelmo recorder handed to the OS: the FPDT the kernel exports, the\n"
    "FBPT it points to (through /dev/mem, as root), its basic boot performance record and the\n"
    "recorder's records. Prints the basic record and the report's table of the records.\n"
    "  --csv OUT      also write the records as the report's marks.csv to OUT ('-': standard\n"
    "                 output, after the table)\n"
    "  --fpdt FILE    the FPDT (default /sys/firmware/acpi/tables/FPDT)\n"
    "  --memory FILE  physical memory (default /dev/mem)\n"
    "  --sysfs DIR    the kernel's FPDT folder (default /sys/firmware/acpi/fpdt), read for the\n"
    "                 basic record when /dev/mem is refused\n"
    "Exit status: 0; 1 when there is no FPDT or it holds none of the recorder's records; 2 when\n"
    "memory cannot be read or a table is malformed.\n";

}  // namespace

// Parses the options, reads the boot, prints what there is and then writes the CSV if one is
// wanted. Options take the form "--csv OUT"; "--csv=OUT" is refused as unknown, unlike in the
// commands that use OptionValue.
int RunReadCommand(const std::vector<std::string> &List, BOOT_TOOL_IO &Io) {
  FPDT_SOURCES Sources;
  std::optional<std::string> CsvPath;
  for (std::size_t Index = 0; Index < List.size(); Index++) {
    const std::string &Argument = List[Index];
    if (Argument == "--help" || Argument == "-h") {
      Io.Out += kReadUsage;
      return kExitSuccess;
    }
    // Null stands for two cases, --csv and an argument not known; the test after it tells them
    // apart. --csv has no string to point to, since CsvPath is optional and stays empty unless the
    // option is given.
    std::string *Target = Argument == "--csv"      ? nullptr
                          : Argument == "--fpdt"   ? &Sources.Fpdt
                          : Argument == "--memory" ? &Sources.Memory
                          : Argument == "--sysfs"  ? &Sources.Sysfs
                                                   : nullptr;
    if (Argument != "--csv" && Target == nullptr) {
      Io.Err +=
          "zelmo-boot: read: " +
          (Argument.size() > 1 && Argument[0] == '-' ? "unknown option " + Argument : "takes no file: " + Argument) +
          "\nTry 'zelmo-boot read --help'.\n";
      return kExitBadInput;
    }
    // An empty value is refused along with a missing one, so no default path is replaced by an
    // empty one.
    if (Index + 1 >= List.size() || List[Index + 1].empty()) {
      Io.Err += "zelmo-boot: read: " + Argument + " needs a file\nTry 'zelmo-boot read --help'.\n";
      return kExitBadInput;
    }
    if (Target == nullptr) {
      CsvPath = List[++Index];
    } else {
      *Target = List[++Index];
    }
  }
  FIRMWARE_BOOT Boot;
  FPDT_ERROR Error;
  const bool Good = ReadFirmwareBoot(Sources, Boot, Error);
  // What could be read is shown even when the rest could not: the basic record says much alone.
  Io.Out += RenderFirmwareBootTable(Boot);
  // Leaves before the CSV is written, so a failed read does not replace an earlier file at
  // CsvPath. The status is the one Fail chose, 1 or 2.
  if (!Good) {
    Io.Err += "zelmo-boot: read: " + Error.Message() + "\n";
    return Error.ExitStatus;
  }
  if (CsvPath) {
    const std::string Csv = RenderFirmwareBootCsv(Boot);
    if (*CsvPath == "-") {
      Io.Out += Csv;
    } else {
      std::string Why;
      // The table is in Out by now, so a CSV that cannot be written costs the status, 2, but not
      // the text.
      if (!WriteFileWhole(*CsvPath, Csv, Why)) {
        Io.Err += "zelmo-boot: read: " + *CsvPath + ": " + Why + "\n";
        return kExitBadInput;
      }
    }
  }
  return kExitSuccess;
}

}  // namespace ZelmoBoot
