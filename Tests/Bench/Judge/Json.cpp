/*
 * Turns JSON text into a tree of values by recursive descent, in one pass over the bytes.
 * ParseJson clears the result and hands it to a PARSER, whose Document reads one value and then
 * insists that nothing but white space is left. Value picks a reader by the first byte, and Object
 * and Array call it again for what they hold. The readers share Offset_, which moves only forward;
 * a failing one leaves its message in Error_ and returns false, which its callers pass up to
 * Document, where the byte offset is added.
 */
#include "Json.h"

#include <cstdint>

namespace ZelmoJudge {

// Names and Elements run in parallel, so the index of a name is also the index of its value. The
// parser keeps a repeated name twice, and this lookup returns the first. The pointer reaches into
// Elements and goes stale when that vector changes.
const JSON *JSON::Member(std::string_view Name) const {
  if (Type != TYPE::Object) {
    return nullptr;
  }
  for (std::size_t Index = 0; Index < Names.size(); Index++) {
    if (Names[Index] == Name) {
      return &Elements[Index];
    }
  }
  return nullptr;
}

namespace {

// Deeper nesting than any file the judge reads has; a limit keeps the recursion bounded.
constexpr int kMaximumDepth = 64;

class PARSER {
 public:
  explicit PARSER(std::string_view Text) : Text_(Text) {}

  bool Document(JSON &Result, std::string &Error) {
    // After a failure Result may hold what was read so far, so it is complete only when this
    // returns true.
    if (!Value(Result, 0)) {
      Error = "at byte " + std::to_string(Offset_) + ": " + Error_;
      return false;
    }
    Space();
    // One value has to use up the text: `1 2` stops here with Offset_ at 2.
    if (Offset_ != Text_.size()) {
      Error = "at byte " + std::to_string(Offset_) + ": more after the value";
      return false;
    }
    return true;
  }

 private:
  // Returns false so that a reader can record its message and leave in one statement. Only the
  // pointer is kept, which suits the string literals passed here.
  bool Fail(const char *What) {
    Error_ = What;
    return false;
  }

  void Space() {
    while (Offset_ < Text_.size() &&
           (Text_[Offset_] == ' ' || Text_[Offset_] == '\t' || Text_[Offset_] == '\n' || Text_[Offset_] == '\r')) {
      Offset_++;
    }
  }

  bool Literal(std::string_view Word) {
    // substr shortens itself at the end of the text, so a cut-off `tru` compares unequal instead
    // of being read past the end. What follows the word is left to the caller: `nullx` passes here
    // and fails at the x.
    if (Text_.substr(Offset_, Word.size()) != Word) {
      return Fail("not a JSON value");
    }
    Offset_ += Word.size();
    return true;
  }

  bool Value(JSON &Result, int Depth) {
    // The outermost value has depth 0 and each object or array adds one, so a value inside 64
    // containers is still read and one inside 65 is refused.
    if (Depth > kMaximumDepth) {
      return Fail("nested too deep");
    }
    Space();
    if (Offset_ >= Text_.size()) {
      return Fail("the text ends where a value should be");
    }
    switch (Text_[Offset_]) {
      case '{':
        return Object(Result, Depth);
      case '[':
        return Array(Result, Depth);
      case '"': {
        std::string Text;
        if (!String(Text)) {
          return false;
        }
        Result.Type = JSON::TYPE::String;
        Result.Text = std::move(Text);
        return true;
      }
      case 't':
        Result.Type = JSON::TYPE::Boolean;
        Result.Boolean = true;
        return Literal("true");
      // Result has to come in fresh: this case leaves Boolean alone and the null case sets
      // nothing, both relying on the defaults of JSON.
      case 'f':
        Result.Type = JSON::TYPE::Boolean;
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number(Result);
    }
  }

  bool Object(JSON &Result, int Depth) {
    Result.Type = JSON::TYPE::Object;
    Offset_++;
    Space();
    if (Offset_ < Text_.size() && Text_[Offset_] == '}') {
      Offset_++;
      return true;
    }
    for (;;) {
      Space();
      // A comma leads back here and demands another name, so `{"a":1,}` is refused at its brace.
      if (Offset_ >= Text_.size() || Text_[Offset_] != '"') {
        return Fail("an object's member has no name");
      }
      std::string Name;
      if (!String(Name)) {
        return false;
      }
      Space();
      if (Offset_ >= Text_.size() || Text_[Offset_] != ':') {
        return Fail("no colon after a member's name");
      }
      Offset_++;
      // The value is read into a local and pushed together with its name, so Names and Elements
      // keep the same length even when the value fails.
      JSON Member;
      if (!Value(Member, Depth + 1)) {
        return false;
      }
      Result.Names.push_back(std::move(Name));
      Result.Elements.push_back(std::move(Member));
      Space();
      if (Offset_ < Text_.size() && Text_[Offset_] == ',') {
        Offset_++;
        continue;
      }
      if (Offset_ < Text_.size() && Text_[Offset_] == '}') {
        Offset_++;
        return true;
      }
      return Fail("an object's members are not separated by commas or closed");
    }
  }

  bool Array(JSON &Result, int Depth) {
    Result.Type = JSON::TYPE::Array;
    Offset_++;
    Space();
    if (Offset_ < Text_.size() && Text_[Offset_] == ']') {
      Offset_++;
      return true;
    }
    for (;;) {
      JSON Element;
      // After a comma this must find a value, so `[1,]` fails: the bracket falls through to
      // Number, which finds no digit.
      if (!Value(Element, Depth + 1)) {
        return false;
      }
      Result.Elements.push_back(std::move(Element));
      Space();
      if (Offset_ < Text_.size() && Text_[Offset_] == ',') {
        Offset_++;
        continue;
      }
      if (Offset_ < Text_.size() && Text_[Offset_] == ']') {
        Offset_++;
        return true;
      }
      return Fail("an array's elements are not separated by commas or closed");
    }
  }

  bool Hex4(std::uint32_t &Code) {
    // Checking the length once lets the loop below read four bytes without looking for the end.
    if (Offset_ + 4 > Text_.size()) {
      return Fail("a \\u escape cut short");
    }
    Code = 0;
    for (int Index = 0; Index < 4; Index++) {
      const char Digit = Text_[Offset_++];
      Code <<= 4;
      if (Digit >= '0' && Digit <= '9') {
        Code |= static_cast<std::uint32_t>(Digit - '0');
      } else if (Digit >= 'a' && Digit <= 'f') {
        Code |= static_cast<std::uint32_t>(Digit - 'a' + 10);
      } else if (Digit >= 'A' && Digit <= 'F') {
        Code |= static_cast<std::uint32_t>(Digit - 'A' + 10);
      } else {
        return Fail("a \\u escape with a digit that is not hexadecimal");
      }
    }
    return true;
  }

  // Writes one to four bytes by the size of Code: the first byte carries the length mark and the
  // top bits, each later one six bits. 0x20AC takes the three-byte branch and becomes E2 82 AC.
  // String has already joined or refused surrogates, so none arrives here.
  static void Utf8(std::uint32_t Code, std::string &Out) {
    if (Code < 0x80) {
      Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
      Out += static_cast<char>(0xC0 | (Code >> 6));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
      Out += static_cast<char>(0xE0 | (Code >> 12));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (Code >> 18));
      Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }

  // Expects Offset_ on the opening quote and leaves it after the closing one. Unescaped bytes from
  // 0x80 up are copied as they stand.
  bool String(std::string &Out) {
    Offset_++;
    for (;;) {
      if (Offset_ >= Text_.size()) {
        return Fail("a string is not closed");
      }
      const char Character = Text_[Offset_++];
      if (Character == '"') {
        return true;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
      // as control bytes.
      if (static_cast<unsigned char>(Character) < 0x20) {
        return Fail("a control byte inside a string");
      }
      if (Character != '\\') {
        Out += Character;
        continue;
      }
      if (Offset_ >= Text_.size()) {
        return Fail("a string ends in a backslash");
      }
      const char Escape = Text_[Offset_++];
      switch (Escape) {
        case '"':
        case '\\':
        case '/':
          Out += Escape;
          break;
        case 'b':
          Out += '\b';
          break;
        case 'f':
          Out += '\f';
          break;
        case 'n':
          Out += '\n';
          break;
        case 'r':
          Out += '\r';
          break;
        case 't':
          Out += '\t';
          break;
        case 'u': {
          std::uint32_t Code = 0;
          if (!Hex4(Code)) {
            return false;
          }
          // Characters above 0xFFFF come as two escapes, each giving ten bits. For D83D and DE00
          // the parts are 0x3D << 10 = 0xF400 and 0x200, and with 0x10000 added they make 0x1F600.
          if (Code >= 0xD800 && Code < 0xDC00) {
            std::uint32_t Low = 0;
            if (Text_.substr(Offset_, 2) != "\\u") {
              return Fail("a high surrogate without its low one");
            }
            Offset_ += 2;
            if (!Hex4(Low)) {
              return false;
            }
            if (Low < 0xDC00 || Low >= 0xE000) {
              return Fail("a high surrogate without its low one");
            }
            Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
          } else if (Code >= 0xDC00 && Code < 0xE000) {
            return Fail("a low surrogate on its own");
          }
          Utf8(Code, Out);
          break;
        }
        default:
          return Fail("an unknown escape in a string");
      }
    }
  }

  bool Digits() {
    const std::size_t Start = Offset_;
    while (Offset_ < Text_.size() && Text_[Offset_] >= '0' && Text_[Offset_] <= '9') {
      Offset_++;
    }
    return Offset_ > Start;
  }

  bool Number(JSON &Result) {
    const std::size_t Start = Offset_;
    if (Text_[Offset_] == '-') {
      Offset_++;
    }
    // A leading zero stands alone: in `01` the number ends after the 0, and the caller then fails
    // on the 1.
    if (Offset_ < Text_.size() && Text_[Offset_] == '0') {
      Offset_++;
    } else if (!Digits()) {
      return Fail("not a JSON value");
    }
    if (Offset_ < Text_.size() && Text_[Offset_] == '.') {
      Offset_++;
      if (!Digits()) {
        return Fail("a number with no digit after its point");
      }
    }
    if (Offset_ < Text_.size() && (Text_[Offset_] == 'e' || Text_[Offset_] == 'E')) {
      Offset_++;
      if (Offset_ < Text_.size() && (Text_[Offset_] == '+' || Text_[Offset_] == '-')) {
        Offset_++;
      }
      if (!Digits()) {
        return Fail("a number with no digit in its exponent");
      }
    }
    Result.Type = JSON::TYPE::Number;
    // The digits are kept as written, so no size or precision is lost, and copied, so Result does
    // not depend on the input text.
    Result.Text = std::string(Text_.substr(Start, Offset_ - Start));
    return true;
  }

  std::string_view Text_;
  std::size_t Offset_ = 0;
  const char *Error_ = "";
};

}  // namespace

bool ParseJson(std::string_view Text, JSON &Result, std::string &Error) {
  Result = {};
  return PARSER(Text).Document(Result, Error);
}

}  // namespace ZelmoJudge
