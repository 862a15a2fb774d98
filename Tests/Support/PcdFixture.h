// Lets a test change any build value for its own run; the shipped record is back afterwards.
#ifndef TESTS_SUPPORT_PCD_FIXTURE_H_
#define TESTS_SUPPORT_PCD_FIXTURE_H_

#include <Library/PcdLib.h>

class PcdGuard {
 public:
  PcdGuard() : Saved_(gPcd) {}
  ~PcdGuard() { gPcd = Saved_; }
  PcdGuard(const PcdGuard &) = delete;
  PcdGuard &operator=(const PcdGuard &) = delete;

 private:
  PCD_CONFIG Saved_;
};

#endif  // TESTS_SUPPORT_PCD_FIXTURE_H_
