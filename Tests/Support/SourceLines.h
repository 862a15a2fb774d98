// Expected assertion lines name a source line; tests look the line up instead of hard-coding it.
#ifndef TESTS_SUPPORT_SOURCE_LINES_H_
#define TESTS_SUPPORT_SOURCE_LINES_H_

#include <fstream>
#include <stdexcept>
#include <string>

// Line number (from 1) of the only line of RelativePath that contains Needle.
inline unsigned LineOf(const std::string &RelativePath, const std::string &Needle) {
  std::ifstream File(std::string(ZELMO_SOURCE_DIR) + "/" + RelativePath);
  if (!File) {
    throw std::runtime_error("cannot open " + RelativePath);
  }
  std::string Text;
  unsigned Number = 0;
  unsigned Found = 0;
  while (std::getline(File, Text)) {
    Number++;
    if (Text.find(Needle) != std::string::npos) {
      if (Found != 0) {
        throw std::runtime_error(Needle + " appears twice in " + RelativePath);
      }
      Found = Number;
    }
  }
  if (Found == 0) {
    throw std::runtime_error(Needle + " not in " + RelativePath);
  }
  return Found;
}

// The line DebugAssert writes for a failed assertion.
inline std::string AssertLine(const std::string &RelativePath, unsigned Line, const std::string &Description) {
  return "ASSERT " + RelativePath + "(" + std::to_string(Line) + "): " + Description + "\r\n";
}

#endif  // TESTS_SUPPORT_SOURCE_LINES_H_
