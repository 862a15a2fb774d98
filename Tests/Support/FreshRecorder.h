// A test of the recorder starts and ends with none of its static state: the log, its boot records
// and what it published for the OS, as a boot that never loaded it would have them.
#ifndef ZELMO_TESTS_FRESH_RECORDER_H_
#define ZELMO_TESTS_FRESH_RECORDER_H_

#include "Feature/ZelmoPerformanceRecorderDxe/BootPerformancePublish.h"
#include "Feature/ZelmoPerformanceRecorderDxe/BootRecords.h"
#include "Feature/ZelmoPerformanceRecorderDxe/RecorderLog.h"

template <typename BASE>
class FreshRecorder : public BASE {
 protected:
  void SetUp() override { Forget(); }
  void TearDown() override { Forget(); }

 private:
  static void Forget() {
    RecorderLogForget();
    BootRecordsForget();
    BootPerformanceForget();
  }
};

#endif  // ZELMO_TESTS_FRESH_RECORDER_H_
