// A strict JSON reader for what the judge reads as JSON: the report's boot.json and
// zelmo-fwimage's listing. Numbers keep their text; objects keep their order.
#ifndef ZELMO_JUDGE_JSON_H_
#define ZELMO_JUDGE_JSON_H_

#include <string>
#include <string_view>
#include <vector>

namespace ZelmoJudge {

struct JSON {
  enum class TYPE { Null, Boolean, Number, String, Array, Object };
  TYPE Type = TYPE::Null;
  bool Boolean = false;
  std::string Text;                // a string's value, or a number's text
  std::vector<JSON> Elements;      // an array's elements, or an object's values
  std::vector<std::string> Names;  // an object's member names, one for each of its values

  // The member Name of an object, or nothing (also for anything but an object).
  const JSON *Member(std::string_view Name) const;
  const std::string *String() const { return Type == TYPE::String ? &Text : nullptr; }
  const std::vector<JSON> *Array() const { return Type == TYPE::Array ? &Elements : nullptr; }
  // The text of a number or of a string, for comparing identifiers written as either.
  std::string Scalar() const { return Type == TYPE::Number || Type == TYPE::String ? Text : std::string(); }
};

// False with Error ("at byte N: what") for anything that is not exactly one JSON value.
bool ParseJson(std::string_view Text, JSON &Result, std::string &Error);

}  // namespace ZelmoJudge

#endif  // ZELMO_JUDGE_JSON_H_
