// Reading marks.csv back: exactly the file the report writes, and a clear place for every byte
// that is not.
#ifndef ZELMO_BOOT_CSV_H_
#define ZELMO_BOOT_CSV_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZelmoBoot {

// The report keeps a module or token in 32 bytes with its NUL, so no field of its file is longer.
inline constexpr std::size_t kBootTextMaximum = 31;

// The latest start or end the reader takes. The report's times count microseconds from a boot's
// first start and stay far below; the tools keep the values above for the stamps they hand the
// report's model (BootReport.cpp).
inline constexpr std::uint64_t kBootLatestUs = UINT64_MAX - 2;

// The largest marks.csv the reader takes. The report's longest row is about 210 bytes (every
// number at 20 digits, every text byte a doubled quote) and its log holds at most 65536 regions:
// under 14 MiB. Anything much larger is some other file, read by mistake.
inline constexpr std::size_t kBootCsvMaximumBytes = 64u << 20;

struct BOOT_REGION {
  std::uint64_t StartUs = 0;
  std::optional<std::uint64_t> DurationUs;  // empty: never ended (or ended before its start)
  std::uint32_t Depth = 0;
  std::string Module;
  std::string Token;
  std::uint64_t Handle = 0;
  std::string Kind;  // empty when the file has no kind column
  std::size_t Line = 0;
};

struct BOOT {
  std::string File;
  std::vector<BOOT_REGION> Regions;  // in the file's order
  bool HasKind = false;
};

struct BOOT_CSV_ERROR {
  std::string File;
  std::size_t Line = 0;
  std::size_t Column = 0;  // in bytes, from 1
  std::string What;

  // "FILE:LINE:COLUMN: what is wrong"
  std::string Message() const;
};

struct BOOT_CSV_LIMITS {
  std::size_t MaximumBytes = kBootCsvMaximumBytes;
};

// Text is the whole file; File names it in errors. False, with Error set, for anything but a
// marks.csv; Boot is then empty.
bool ReadBootCsv(std::string_view Text, std::string_view File, BOOT &Boot, BOOT_CSV_ERROR &Error,
                 const BOOT_CSV_LIMITS &Limits = {});

// Path's bytes (standard input for "-") into Text, read no further than one byte past
// MaximumBytes, so that the file's reader can say it is too large; false, with Error set (line 0),
// when it cannot be opened or read.
bool ReadBootTextFile(const std::string &Path, std::size_t MaximumBytes, std::string &Text, BOOT_CSV_ERROR &Error);

// The same from a file (or "-" for standard input), read no further than the limit.
bool ReadBootCsvFile(const std::string &Path, BOOT &Boot, BOOT_CSV_ERROR &Error, const BOOT_CSV_LIMITS &Limits = {});

}  // namespace ZelmoBoot

#endif  // ZELMO_BOOT_CSV_H_
