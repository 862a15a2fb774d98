// Marks made by a timer event's notification function on top of the main program's marks, into
// the recorder driver.
#ifndef TESTS_BENCH_BENCH_TIMER_MARKS_H_
#define TESTS_BENCH_BENCH_TIMER_MARKS_H_

#include <Uefi.h>

// Loads the recorder from the bench's volume, then marks in a tight loop while a periodic timer
// event at TPL_NOTIFY marks too; checks that every start that answered success is in the log
// exactly once and that no record mixes two marks.
VOID ScenarioTimerMarks(VOID);

#endif  // TESTS_BENCH_BENCH_TIMER_MARKS_H_
