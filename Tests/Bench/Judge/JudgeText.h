// What the checks share: reading the serial log between the bench's markers, finding lines by a
// POSIX extended regular expression (the patterns the bench's logs have always been read with),
// quoting a piece of a log in a failure, and running a program the judge leans on.
#ifndef ZELMO_JUDGE_TEXT_H_
#define ZELMO_JUDGE_TEXT_H_

#include "Judge.h"

#include <cstdint>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ZelmoJudge {

// A piece of a log in a failure: quoted, its first 240 bytes, control bytes shown as ^X and
// line ends as |, so that one failure stays one line.
std::string Shown(std::string_view Text);

// What the serial port carried between the end of the line "ZELMO-BENCH: marker FROM" and the
// start of "ZELMO-BENCH: marker TO"; "<no marker FROM>" (or TO) when a marker is missing, so
// that a check expecting silence or one line fails with what is missing.
std::string Between(const std::string &Serial, std::string_view From, std::string_view To);

// A POSIX extended regular expression, as grep -E reads it, matched against one line at a time.
std::regex Pattern(const std::string &Expression);
bool LineMatches(const std::string &Line, const std::regex &Expression);
bool AnyLineMatches(std::span<const std::string> Lines, const std::regex &Expression);
std::size_t CountLinesMatching(std::span<const std::string> Lines, const std::regex &Expression);
bool Contains(std::string_view Text, std::string_view Piece);
std::vector<std::string> SplitLines(std::string_view Text, bool KeepCr);
std::vector<std::string> Words(std::string_view Line);
std::string WithoutCr(std::string_view Text);
std::optional<std::uint64_t> Unsigned(std::string_view Text, int Base = 10);
// A file whole, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path &Path);

// Shell boot N must be in the console and hold (or not hold) a line matching Expression; a
// failure reads "boot N: What".
void ExpectInBoot(JUDGING &Judging, int Boot, const std::string &Expression, std::string_view What);
void RefuseInBoot(JUDGING &Judging, int Boot, const std::string &Expression, std::string_view What);

// The protocols' handles as the shell's `dh -p` lists them: "B7: <its protocols>".
inline const std::string kMeasurementHandle = "^ *[0-9A-F]+: .*C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B";
inline const std::string kRecorderHandle = "^ *[0-9A-F]+: .*6F0E3D7A-2B91-4C55-9D3E-8A47C21B5F06";

// Where the report's counter frequency came from, as its table's header says in parentheses: the
// recorder's once its span over the firmware's timer is complete, else measured against Stall.
inline const std::string kRecorderFrequency = "the recorder's, from the firmware's timer";
inline const std::string kFrequencySource = "\\((" + kRecorderFrequency + "|measured against Stall\\(50 ms\\))\\)";

// A program the judge leans on (xmllint, python3, zelmo-fwimage), run without a shell: its exit
// status, or nothing when it could not be started or did not exit. Output receives its standard
// output, and its standard error too with MergeErrors.
std::optional<int> RunProgram(const std::vector<std::string> &Arguments, std::string &Output, bool MergeErrors);

}  // namespace ZelmoJudge

#endif  // ZELMO_JUDGE_TEXT_H_
