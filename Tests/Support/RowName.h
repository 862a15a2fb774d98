// Names each row of a parameterised test after its Name member, so that a failure names the row:
// the words of "io: limit above the parent's" become IoLimitAboveTheParents.
#ifndef TESTS_SUPPORT_ROW_NAME_H_
#define TESTS_SUPPORT_ROW_NAME_H_

#include <gtest/gtest.h>

#include <cctype>
#include <string>

struct RowName {
  template <typename ROW>
  std::string operator()(const ::testing::TestParamInfo<ROW> &Info) const {
    std::string Name;
    bool WordStart = true;
    for (const char *Character = Info.param.Name; *Character != '\0'; Character++) {
      const unsigned char Letter = static_cast<unsigned char>(*Character);
      if (Letter == '\'') {
        continue;  // "parent's" stays one word
      }
      if (!std::isalnum(Letter)) {
        WordStart = true;
        continue;
      }
      Name += WordStart ? static_cast<char>(std::toupper(Letter)) : static_cast<char>(Letter);
      WordStart = false;
    }
    return Name;
  }
};

#endif  // TESTS_SUPPORT_ROW_NAME_H_
