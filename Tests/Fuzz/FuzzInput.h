// Reads a fuzzer's input front to back, so that seed files can be written by hand. Past the end
// every read gives zeros: a short input is a valid input with defaults.
#ifndef TESTS_FUZZ_FUZZ_INPUT_H_
#define TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Fuzz {

class Input {
 public:
  Input(const std::uint8_t *Data, std::size_t Size) : Data_(Data), Size_(Size) {}

  bool Empty() const { return Offset_ >= Size_; }

  std::uint8_t Byte() { return Offset_ < Size_ ? Data_[Offset_++] : 0; }

  // Little-endian, as the seed files spell numbers.
  std::uint64_t Number(unsigned Bytes) {
    std::uint64_t Value = 0;
    for (unsigned Index = 0; Index < Bytes; Index++) {
      Value |= static_cast<std::uint64_t>(Byte()) << (8 * Index);
    }
    return Value;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
  std::uint64_t U64() { return Number(8); }

  // A length byte, then that many bytes (fewer at the end of the input).
  std::string Text() {
    std::size_t Length = Byte();
    std::string Result;
    while (Length-- != 0 && !Empty()) {
      Result.push_back(static_cast<char>(Byte()));
    }
    return Result;
  }

 private:
  const std::uint8_t *Data_;
  std::size_t Size_;
  std::size_t Offset_ = 0;
};

// A broken property stops the fuzzer with the input that broke it.
[[noreturn]] inline void Fail(const char *Property, const std::string &Detail = {}) {
  std::fprintf(stderr, "property broken: %s\n%s\n", Property, Detail.c_str());
  std::abort();
}

inline void Require(bool Holds, const char *Property, const std::string &Detail = {}) {
  if (!Holds) {
    Fail(Property, Detail);
  }
}

}  // namespace Fuzz

#endif  // TESTS_FUZZ_FUZZ_INPUT_H_
