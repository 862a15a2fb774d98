// A model of the firmware's performance infrastructure: installs the extended or the basic
// performance protocol into the simulated firmware and keeps every mark it is handed.
#ifndef SIMULATOR_PERFORMANCE_RECORDER_H_
#define SIMULATOR_PERFORMANCE_RECORDER_H_

#include <Uefi.h>
#include <Protocol/Performance.h>

#include <vector>

#include "Firmware.h"

namespace Sim {

struct Mark {
  enum class Kind { Start, End } kind;
  bool extended;  // arrived through the extended protocol
  const VOID *handle;
  const CHAR8 *token;
  const CHAR8 *module;
  UINT64 timeStamp;
  UINT32 identifier;  // 0 through the basic protocol

  friend bool operator==(const Mark &, const Mark &) = default;
};

class PerformanceRecorder {
 public:
  enum class Flavor { Extended, Basic };

  // Installs the protocol on a new handle of Host. One recorder of each flavor may be alive.
  PerformanceRecorder(Firmware &Host, Flavor Kind);
  ~PerformanceRecorder();

  const std::vector<Mark> &Marks() const { return Marks_; }
  // Status every gauge call returns from now on.
  void Answer(EFI_STATUS Status) { Answer_ = Status; }
  std::size_t GetGaugeCalls() const { return GetGaugeCalls_; }

  EFI_STATUS Take(Mark Entry);
  void CountGetGauge() { GetGaugeCalls_++; }

 private:
  Flavor Kind_;
  PERFORMANCE_PROTOCOL Basic_{};
  PERFORMANCE_EX_PROTOCOL Extended_{};
  std::vector<Mark> Marks_;
  EFI_STATUS Answer_ = EFI_SUCCESS;
  std::size_t GetGaugeCalls_ = 0;
};

}  // namespace Sim

#endif  // SIMULATOR_PERFORMANCE_RECORDER_H_
