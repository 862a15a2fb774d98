// The firmware's definitions come first: they define NULL as the firmware code expects it.
#include "ZelmoReportLib/ReportModel.h"

#include "BootCsv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ZelmoBoot {

std::string BOOT_CSV_ERROR::Message() const {
  if (Line == 0) {
    return File + ": " + What;
  }
  return File + ":" + std::to_string(Line) + ":" + std::to_string(Column) + ": " + What;
}

namespace {

// The columns every marks.csv starts with, in this order.
constexpr std::array<std::string_view, 6> kColumns = {"start_us", "duration_us", "depth", "module", "token", "handle"};
// Unscoped, so that the values serve directly as field indexes and case labels. The order must
// match kColumns, and FirstTrailing must stay equal to its size, 6.
enum COLUMN : std::size_t { StartUs, DurationUs, Depth, Module, Token, Handle, FirstTrailing };
// Trailing columns this reader understands. Any other trailing column named like the report
// names its columns is read past, so that a file from a newer report still reads.
constexpr std::string_view kKindColumn = "kind";

// Printable and short, for quoting a piece of the file in a message.
std::string Excerpt(std::string_view Text) {
  constexpr std::size_t kMaximum = 40;
  std::string Result = "\"";
  for (std::size_t Index = 0; Index < Text.size() && Index < kMaximum; Index++) {
    const unsigned char Byte = static_cast<unsigned char>(Text[Index]);
    Result += Byte >= 0x20 && Byte < 0x7F ? static_cast<char>(Byte) : '?';
  }
  return Result + (Text.size() > kMaximum ? "...\"" : "\"");
}

bool IsColumnName(std::string_view Name) {
  if (Name.empty() || Name[0] < 'a' || Name[0] > 'z') {
    return false;
  }
  for (char Character : Name) {
    if (!((Character >= 'a' && Character <= 'z') || (Character >= '0' && Character <= '9') || Character == '_')) {
      return false;
    }
  }
  return true;
}

// Line and Column give where the field starts, at its opening quote if it has one, even when the
// text runs over several lines. Quoted tells "" from nothing at all, and warns that offsets in
// Text need not match offsets in the file.
struct FIELD {
  std::string_view Text;  // decoded; points into the file or into the reader's scratch space
  std::size_t Line;
  std::size_t Column;
  bool Quoted;
};

// LineEnd and FileEnd both mean the row was properly ended; FileEnd adds that nothing follows it.
enum class FIELD_END { Comma, LineEnd, FileEnd };

// A forward-only cursor over the text. Each call to Next takes one field and the separator after
// it, so the next call starts on a field. It holds views and a reference, so the text, the file
// name and the error must outlive it. After a failure the cursor stays where it stopped, and
// reading must not go on.
class CSV_READER {
 public:
  CSV_READER(std::string_view Text, std::string_view File, BOOT_CSV_ERROR &Error)
      : Text_(Text), File_(File), Error_(Error) {}

  bool AtEnd() const { return Offset_ >= Text_.size(); }
  std::size_t Line() const { return Line_; }
  // Counted from 1 and in bytes, so a tab or one byte of a multi-byte character counts as one
  // column.
  std::size_t Column() const { return Offset_ - LineStart_ + 1; }

  // The result is false in every case, so that a caller can record the error and leave in one
  // return statement.
  bool Fail(std::size_t Line, std::size_t Column, std::string What) {
    Error_.File = std::string(File_);
    Error_.Line = Line;
    Error_.Column = Column;
    Error_.What = std::move(What);
    return false;
  }

  // One field and what ends it. Scratch holds a quoted field's text until the next call.
  bool Next(FIELD &Field, FIELD_END &End, std::string &Scratch) {
    // The position is taken before anything is consumed, since a quoted field may move Line_ and
    // LineStart_ on.
    Field = {{}, Line_, Column(), false};
    if (Offset_ < Text_.size() && Text_[Offset_] == '"') {
      if (!Quoted(Field, Scratch)) {
        return false;
      }
    } else {
      const std::size_t Start = Offset_;
      // Stops on the separator without taking it; Ending consumes it. Two commas in a row
      // therefore give an empty, unquoted field.
      while (Offset_ < Text_.size()) {
        const char Character = Text_[Offset_];
        if (Character == ',' || Character == '\r' || Character == '\n') {
          break;
        }
        if (Character == '"') {
          return Fail(Line_, Column(), "a quote inside a field that does not start with one");
        }
        Offset_++;
      }
      Field.Text = Text_.substr(Start, Offset_ - Start);
    }
    return Ending(End);
  }

 private:
  // Joins the pieces between quotes, where a doubled quote stands for one quote. For "a""b" the
  // first piece is a, the quote after it is followed by another, so one quote is kept and the loop
  // goes on; the second piece is b, and Scratch ends as a"b.
  bool Quoted(FIELD &Field, std::string &Scratch) {
    Field.Quoted = true;
    Scratch.clear();
    Offset_++;
    for (;;) {
      const std::size_t Quote = Text_.find('"', Offset_);
      if (Quote == std::string_view::npos) {
        // Reported at the opening quote, because the search has run to the end of the file and
        // that place would tell the reader nothing.
        return Fail(Field.Line, Field.Column, "a quoted field is never closed");
      }
      // Line breaks inside quotes are data, but they still have to be counted, or every later
      // message would name the wrong line.
      for (std::size_t Index = Offset_; Index < Quote; Index++) {
        if (Text_[Index] == '\n') {
          Line_++;
          LineStart_ = Index + 1;
        }
      }
      Scratch.append(Text_.substr(Offset_, Quote - Offset_));
      Offset_ = Quote + 1;
      if (Offset_ < Text_.size() && Text_[Offset_] == '"') {
        Scratch.push_back('"');
        Offset_++;
        continue;
      }
      // Set only after the last append: growing Scratch may move its storage and leave an earlier
      // view dangling.
      Field.Text = Scratch;
      // Running out of text here is let through, as Ending reports it as a row that was not
      // finished.
      if (Offset_ < Text_.size() && Text_[Offset_] != ',' && Text_[Offset_] != '\r' && Text_[Offset_] != '\n') {
        return Fail(Line_, Column(), "text after the closing quote of a field");
      }
      return true;
    }
  }

  bool Ending(FIELD_END &End) {
    if (Offset_ >= Text_.size()) {
      // The report ends every row, the last one too: a file that stops inside a row was cut.
      return Fail(Line_, Column(), "the file ends inside a row, without CR LF: cut short?");
    }
    switch (Text_[Offset_]) {
      case ',':
        Offset_++;
        End = FIELD_END::Comma;
        return true;
      case '\r':
        // Checked before the cursor moves, so the column is that of the CR itself.
        if (Offset_ + 1 >= Text_.size() || Text_[Offset_ + 1] != '\n') {
          return Fail(Line_, Column(), "a CR not followed by LF");
        }
        // Steps over the CR; the shared code below steps over the LF. A bare LF goes straight
        // there, so it ends a row as well.
        Offset_++;
        [[fallthrough]];
      default:  // '\n'
        Offset_++;
        Line_++;
        LineStart_ = Offset_;
        // Tested after the line break is taken, so the break that ends the last row gives FileEnd
        // and not one more, empty row.
        End = AtEnd() ? FIELD_END::FileEnd : FIELD_END::LineEnd;
        return true;
    }
  }

  std::string_view Text_;
  std::string_view File_;
  BOOT_CSV_ERROR &Error_;
  std::size_t Offset_ = 0;
  std::size_t Line_ = 1;
  std::size_t LineStart_ = 0;
};

// Decimal digits only, as the report writes them. Returns the offset of the first bad digit, or
// npos for a value that does not fit, or Text.size() on success.
template <typename VALUE>
std::size_t ParseDecimal(std::string_view Text, VALUE &Value) {
  // Empty text runs no loop and returns 0, which equals its size and so reads as success with
  // value 0. The caller has to refuse empty text first.
  Value = 0;
  for (std::size_t Index = 0; Index < Text.size(); Index++) {
    const char Character = Text[Index];
    if (Character < '0' || Character > '9') {
      return Index;
    }
    const VALUE Digit = static_cast<VALUE>(Character - '0');
    // Tests before multiplying, so the value cannot wrap. With 32 bits and Value 429496729, digit
    // 5 gives a bound of 429496729 and passes, making 4294967295; digit 6 lowers the bound to
    // 429496728 and is refused.
    if (Value > (std::numeric_limits<VALUE>::max() - Digit) / 10) {
      return std::string_view::npos;
    }
    Value = static_cast<VALUE>(Value * 10 + Digit);
  }
  return Text.size();
}

// Turns decoded fields into values. Failures go through the reader's Fail, so that syntax errors
// and bad values end up in the same error record.
class ROW_CHECK {
 public:
  explicit ROW_CHECK(CSV_READER &Reader) : Reader_(Reader) {}

  template <typename VALUE>
  bool Number(const FIELD &Field, std::string_view Name, VALUE &Value) {
    if (Field.Text.empty()) {
      return Reader_.Fail(Field.Line, Field.Column, std::string(Name) + " is empty");
    }
    const std::size_t Stop = ParseDecimal(Field.Text, Value);
    if (Stop == std::string_view::npos) {
      return Reader_.Fail(Field.Line, Field.Column,
                          std::string(Name) + " " + Excerpt(Field.Text) + " does not fit in " +
                              std::to_string(std::numeric_limits<VALUE>::digits) + " bits");
    }
    if (Stop != Field.Text.size()) {
      // The column points at the bad character: 12x4 starting in column 5 is reported at column 7.
      // In a quoted field, doubled quotes or line breaks may shift the decoded offset, so the
      // field's start is named instead.
      return Reader_.Fail(Field.Line, Field.Column + (Field.Quoted ? 0 : Stop),
                          std::string(Name) + " " + Excerpt(Field.Text) + " is not a decimal number");
    }
    return true;
  }

  // One of the report's words, so that a record is never shown as a kind it is not; a leading
  // "'" dropped, as from every text field.
  bool Kind(const FIELD &Field, std::string &Value) {
    const std::string_view Text = !Field.Text.empty() && Field.Text[0] == '\'' ? Field.Text.substr(1) : Field.Text;
    // The comparison is exact, so a word in another letter case is refused.
    for (const CHAR8 *Name : kReportKindNames) {
      if (Text == Name) {
        Value.assign(Text);
        return true;
      }
    }
    return Reader_.Fail(Field.Line, Field.Column,
                        "kind " + Excerpt(Field.Text) + " is none of the report's: mark, image, start, connect");
  }

  bool Text(const FIELD &Field, std::string_view Name, std::string &Value) {
    // The report guards text against spreadsheet formulas with one leading "'", and adds one to
    // text that begins with its own, so dropping one gives the text back.
    const std::string_view Text = !Field.Text.empty() && Field.Text[0] == '\'' ? Field.Text.substr(1) : Field.Text;
    // Measured after the guard is dropped and quotes are decoded, so neither counts towards the
    // limit.
    if (Text.size() > kBootTextMaximum) {
      return Reader_.Fail(Field.Line, Field.Column,
                          std::string(Name) + " " + Excerpt(Field.Text) + " is longer than the " +
                              std::to_string(kBootTextMaximum) + " bytes the report keeps");
    }
    if (Text.find('\0') != std::string_view::npos) {
      return Reader_.Fail(Field.Line, Field.Column, std::string(Name) + " holds a NUL byte");
    }
    Value.assign(Text);
    return true;
  }

  bool Handle(const FIELD &Field, std::uint64_t &Value) {
    const std::string_view Text = Field.Text;
    const bool Prefix = Text.size() >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    // 18 characters are the prefix and 16 digits of 4 bits each, which fill 64 bits exactly; the
    // shift below therefore never pushes a set bit out.
    if (!Prefix || Text.size() == 2 || Text.size() > 18) {
      return Reader_.Fail(Field.Line, Field.Column,
                          "handle " + Excerpt(Text) + " is not 0x and 1 to 16 hexadecimal digits");
    }
    Value = 0;
    for (std::size_t Index = 2; Index < Text.size(); Index++) {
      const char Character = Text[Index];
      unsigned Digit = 0;
      if (Character >= '0' && Character <= '9') {
        Digit = static_cast<unsigned>(Character - '0');
      } else if (Character >= 'A' && Character <= 'F') {
        Digit = static_cast<unsigned>(Character - 'A' + 10);
      } else if (Character >= 'a' && Character <= 'f') {
        Digit = static_cast<unsigned>(Character - 'a' + 10);
      } else {
        return Reader_.Fail(Field.Line, Field.Column + (Field.Quoted ? 0 : Index),
                            "handle " + Excerpt(Text) + " is not 0x and 1 to 16 hexadecimal digits");
      }
      Value = Value << 4 | Digit;
    }
    return true;
  }

 private:
  CSV_READER &Reader_;
};

// Where a file crosses the limit, as a line and column for the message.
void PositionOf(std::string_view Text, std::size_t Offset, std::size_t &Line, std::size_t &Column) {
  Line = 1;
  std::size_t LineStart = 0;
  for (std::size_t Index = 0; Index < Offset && Index < Text.size(); Index++) {
    if (Text[Index] == '\n') {
      Line++;
      LineStart = Index + 1;
    }
  }
  Column = Offset - LineStart + 1;
}

// The number of names gathered so far is the index of the column being read. End is left for the
// caller: FileEnd after the header means a file with no rows, which is accepted.
bool ReadHeader(CSV_READER &Reader, std::vector<std::string> &Names, FIELD_END &End) {
  std::string Scratch;
  FIELD Field{};
  do {
    if (!Reader.Next(Field, End, Scratch)) {
      return false;
    }
    const std::size_t Index = Names.size();
    if (Index < kColumns.size() && Field.Text != kColumns[Index]) {
      return Reader.Fail(Field.Line, Field.Column,
                         "wrong header: column " + std::to_string(Index + 1) + " is " + Excerpt(Field.Text) +
                             ", marks.csv has \"" + std::string(kColumns[Index]) + "\" there");
    }
    if (Index >= kColumns.size()) {
      if (!IsColumnName(Field.Text)) {
        return Reader.Fail(Field.Line, Field.Column,
                           "wrong header: column " + std::to_string(Index + 1) + " is " + Excerpt(Field.Text) +
                               ", not a column name (lower-case letters, digits and _)");
      }
      // Compared with the fixed names too, so a second "depth" among the trailing columns is
      // refused. Two columns of one name would leave it unclear which one counts.
      for (const std::string &Earlier : Names) {
        if (Earlier == Field.Text) {
          return Reader.Fail(Field.Line, Field.Column, "wrong header: column " + Excerpt(Field.Text) + " twice");
        }
      }
    }
    // Copies the name, since the field's text may lie in Scratch, which the next call overwrites.
    Names.emplace_back(Field.Text);
  } while (End == FIELD_END::Comma);
  if (Names.size() < kColumns.size()) {
    // Points just past the last name: for start_us,duration_us that name starts in column 10 and
    // is 11 long, so column 21.
    return Reader.Fail(Field.Line, Field.Column + Field.Text.size(),
                       "wrong header: " + std::to_string(Names.size()) +
                           " columns, marks.csv has at least 6 (start_us,duration_us,depth,module,token,handle)");
  }
  return true;
}

}  // namespace

// Checks size and header first, then reads row by row, adding a region only when its whole row has
// passed. On failure Boot.Regions is empty and Error is filled, though Boot.File and perhaps
// Boot.HasKind are already set.
bool ReadBootCsv(std::string_view Text, std::string_view File, BOOT &Boot, BOOT_CSV_ERROR &Error,
                 const BOOT_CSV_LIMITS &Limits) {
  Boot = {};
  Boot.File = std::string(File);
  Error = {};
  CSV_READER Reader(Text, File, Error);
  if (Text.size() > Limits.MaximumBytes) {
    std::size_t Line = 0;
    std::size_t Column = 0;
    // The limit taken as a zero-based offset is the first byte too many, so that byte's position
    // is reported.
    PositionOf(Text, Limits.MaximumBytes, Line, Column);
    return Reader.Fail(Line, Column,
                       "larger than " + std::to_string(Limits.MaximumBytes) + " bytes, more than a marks.csv can hold");
  }
  if (Text.empty()) {
    return Reader.Fail(1, 1, "empty, not a marks.csv: no header");
  }

  // Whatever else a file holds, one that does not start as marks.csv does is some other file.
  const std::string_view First = kColumns[0];
  // The character after the name is checked too, so start_usx does not pass. A quoted first name
  // or a byte order mark in front is refused here as well.
  if (Text.substr(0, First.size()) != First || (Text.size() > First.size() && Text[First.size()] != ',' &&
                                                Text[First.size()] != '\r' && Text[First.size()] != '\n')) {
    return Reader.Fail(1, 1, "not a marks.csv: its first line is not the report's header (start_us,duration_us,...)");
  }
  std::vector<std::string> Names;
  FIELD_END End = FIELD_END::LineEnd;
  if (!ReadHeader(Reader, Names, End)) {
    return false;
  }
  // 0 can stand for "no kind column", because trailing columns start at index 6. ReadHeader
  // refuses repeated names, so at most one index matches.
  std::size_t KindIndex = 0;
  for (std::size_t Index = FirstTrailing; Index < Names.size(); Index++) {
    KindIndex = Names[Index] == kKindColumn ? Index : KindIndex;
  }
  Boot.HasKind = KindIndex != 0;

  ROW_CHECK Check(Reader);
  std::string Scratch;
  while (End != FIELD_END::FileEnd) {
    BOOT_REGION Region;
    // Taken before the first field, as a quoted field with line breaks would move the reader past
    // the row's first line.
    Region.Line = Reader.Line();
    std::size_t Count = 0;
    // Kept for the check of the sum after the row. By then its Text may point into a reused
    // Scratch, so only Line and Column may be used.
    FIELD Duration{};
    do {
      FIELD Field{};
      bool Good = Reader.Next(Field, End, Scratch);
      // A line holding just "" is not taken for empty; it goes on and fails as an empty start_us.
      if (Good && Count == 0 && End != FIELD_END::Comma && Field.Text.empty() && !Field.Quoted) {
        Good = Reader.Fail(Field.Line, Field.Column, "an empty line, which the report never writes");
      }
      if (Good && Count >= Names.size()) {
        Good = Reader.Fail(Field.Line, Field.Column,
                           "a row with more than the header's " + std::to_string(Names.size()) + " fields");
      }
      // Each field is taken as it comes: a quoted one lives in Scratch only until the next.
      switch (Good ? Count : Names.size()) {
        case StartUs:
          Good = Check.Number(Field, "start_us", Region.StartUs);
          break;
        case DurationUs:
          Duration = Field;
          // An empty duration leaves DurationUs unset, which differs from a duration of 0.
          if (!Field.Text.empty()) {
            std::uint64_t Value = 0;
            Good = Check.Number(Field, "duration_us", Value);
            Region.DurationUs = Value;
          }
          break;
        case Depth:
          Good = Check.Number(Field, "depth", Region.Depth);
          break;
        case Module:
          Good = Check.Text(Field, "module", Region.Module);
          break;
        case Token:
          Good = Check.Text(Field, "token", Region.Token);
          break;
        case Handle:
          Good = Check.Handle(Field, Region.Handle);
          break;
        default:
          // A failed read also lands here, since the switch then uses Names.size(). Without the
          // test of Good, a failure in the kind column could be checked as a kind and turned back
          // into success.
          if (Good && Count == KindIndex) {
            Good = Check.Kind(Field, Region.Kind);
          }
          break;
      }
      if (!Good) {
        Boot.Regions.clear();
        return false;
      }
      Count++;
    } while (End == FIELD_END::Comma);
    // Only short rows get this far; a field too many was refused when it was read.
    if (Count != Names.size()) {
      Boot.Regions.clear();
      return Reader.Fail(Region.Line, 1,
                         "a row of " + std::to_string(Count) + (Count == 1 ? " field" : " fields") +
                             ", the header has " + std::to_string(Names.size()));
    }
    if (Region.StartUs > kBootLatestUs) {
      Boot.Regions.clear();
      return Reader.Fail(Region.Line, 1, "start_us is past the latest time (2^64 - 3 us)");
    }
    // Subtracts rather than adds, because the sum could wrap past 2^64 and look small. The check
    // of StartUs above keeps the difference from going below 0. With a start 5 before the latest
    // time, a duration of 5 passes and 6 fails.
    if (Region.DurationUs && *Region.DurationUs > kBootLatestUs - Region.StartUs) {
      Boot.Regions.clear();
      return Reader.Fail(Duration.Line, Duration.Column,
                         "start_us + duration_us is past the latest time (2^64 - 3 us)");
    }
    Boot.Regions.push_back(std::move(Region));
  }
  return true;
}

// Returns true for a file over the limit as well, with MaximumBytes + 1 bytes in Text, so the
// caller has to compare the size itself, as ReadBootCsv does. After a read error Text may hold the
// part already read.
bool ReadBootTextFile(const std::string &Path, std::size_t MaximumBytes, std::string &Text, BOOT_CSV_ERROR &Error) {
  Text.clear();
  Error = {};
  const bool Standard = Path == "-";
  // Binary mode keeps CR LF as it stands in the file, which the reader's checks and byte columns
  // depend on.
  std::FILE *Stream = Standard ? stdin : std::fopen(Path.c_str(), "rb");
  if (Stream == nullptr) {
    Error = {Path, 0, 0, std::string("cannot open: ") + std::strerror(errno)};
    return false;
  }
  // One byte past the limit is enough to know the file is too large, whatever its kind (a pipe or
  // a device has no size to ask for).
  const std::size_t Wanted = MaximumBytes == std::numeric_limits<std::size_t>::max() ? MaximumBytes : MaximumBytes + 1;
  char Buffer[1 << 16];
  bool Failed = false;
  while (Text.size() < Wanted) {
    // With a limit of 100000 bytes Wanted is 100001: the first chunk is 65536 bytes and the second
    // 34465.
    const std::size_t Chunk = std::min(sizeof(Buffer), Wanted - Text.size());
    const std::size_t Got = std::fread(Buffer, 1, Chunk, Stream);
    Text.append(Buffer, Got);
    // A short count means either the end of the file or an error, and ferror tells them apart.
    if (Got < Chunk) {
      Failed = std::ferror(Stream) != 0;
      break;
    }
  }
  // Saved before fclose, which may change errno.
  const int ReadErrno = errno;
  if (!Standard) {
    std::fclose(Stream);
  }
  if (Failed) {
    Error = {Path, 0, 0, std::string("cannot read: ") + std::strerror(ReadErrno)};
    return false;
  }
  return true;
}

bool ReadBootCsvFile(const std::string &Path, BOOT &Boot, BOOT_CSV_ERROR &Error, const BOOT_CSV_LIMITS &Limits) {
  // Cleared here too, since ReadBootCsv is not reached when the file cannot be read, and Boot
  // would keep an earlier file's contents.
  Boot = {};
  std::string Text;
  return ReadBootTextFile(Path, Limits.MaximumBytes, Text, Error) && ReadBootCsv(Text, Path, Boot, Error, Limits);
}

}  // namespace ZelmoBoot
