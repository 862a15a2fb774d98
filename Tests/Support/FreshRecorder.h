// A test of the recorder starts and ends with none of its static state: the log, its boot records,
// what it published for the OS, its samples and image ranges, as a boot that never loaded it would have them.
#ifndef ZELMO_TESTS_FRESH_RECORDER_H_
#define ZELMO_TESTS_FRESH_RECORDER_H_

#include "Feature/ZelmoPerformanceRecorderDxe/BootPerformancePublish.h"
#include "Feature/ZelmoPerformanceRecorderDxe/BootRecords.h"
#include "Feature/ZelmoPerformanceRecorderDxe/ImageRanges.h"
#include "Feature/ZelmoPerformanceRecorderDxe/RecorderLog.h"
#include "Feature/ZelmoPerformanceRecorderDxe/Sampler.h"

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
    SamplerForget();
    ImageRangesForget();
  }
};

#endif  // ZELMO_TESTS_FRESH_RECORDER_H_
