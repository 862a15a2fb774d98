/*
 * Stands in for the firmware side of the performance protocols: constructing a recorder installs a
 * table of plain functions, and each start or end call through it becomes a Mark in the recorder's
 * list. Those functions receive no context pointer, so they find their recorder through one
 * file-level pointer per flavor, set in the constructor and cleared in the destructor. Calls must
 * therefore come while that recorder is alive.
 */
#include "PerformanceRecorder.h"

namespace Sim {

namespace {
// The firmware model names the GUIDs itself rather than borrowing the module's definitions.
const EFI_GUID kPerformanceExProtocolGuid = PERFORMANCE_EX_PROTOCOL_GUID;
const EFI_GUID kPerformanceProtocolGuid = PERFORMANCE_PROTOCOL_GUID;

PerformanceRecorder *gExtendedRecorder = nullptr;
PerformanceRecorder *gBasicRecorder = nullptr;

EFI_STATUS EFIAPI StartGaugeEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                               UINT32 Identifier) {
  return gExtendedRecorder->Take({Mark::Kind::Start, true, Handle, Token, Module, TimeStamp, Identifier});
}
EFI_STATUS EFIAPI EndGaugeEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                             UINT32 Identifier) {
  return gExtendedRecorder->Take({Mark::Kind::End, true, Handle, Token, Module, TimeStamp, Identifier});
}
// Counts the query and finds nothing, whatever the key; the output pointer is left unwritten.
EFI_STATUS EFIAPI GetGaugeEx(UINTN, VOID **) {
  gExtendedRecorder->CountGetGauge();
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI StartGauge(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp) {
  return gBasicRecorder->Take({Mark::Kind::Start, false, Handle, Token, Module, TimeStamp, 0});
}
EFI_STATUS EFIAPI EndGauge(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp) {
  return gBasicRecorder->Take({Mark::Kind::End, false, Handle, Token, Module, TimeStamp, 0});
}
EFI_STATUS EFIAPI GetGauge(UINTN, VOID **) {
  gBasicRecorder->CountGetGauge();
  return EFI_NOT_FOUND;
}
}  // namespace

// Install gets the address of a member and the file-level pointer holds this, so the recorder must
// stay at one address.
PerformanceRecorder::PerformanceRecorder(Firmware &Host, Flavor Kind) : Kind_(Kind) {
  EFI_HANDLE Handle = nullptr;
  if (Kind == Flavor::Extended) {
    Extended_ = {StartGaugeEx, EndGaugeEx, GetGaugeEx};
    gExtendedRecorder = this;
    Host.Install(&Handle, kPerformanceExProtocolGuid, &Extended_);
  } else {
    Basic_ = {StartGauge, EndGauge, GetGauge};
    gBasicRecorder = this;
    Host.Install(&Handle, kPerformanceProtocolGuid, &Basic_);
  }
}

PerformanceRecorder::~PerformanceRecorder() {
  (Kind_ == Flavor::Extended ? gExtendedRecorder : gBasicRecorder) = nullptr;
}

// The mark is kept even when the configured answer is an error, so refused calls show up too.
EFI_STATUS PerformanceRecorder::Take(Mark Entry) {
  Marks_.push_back(Entry);
  return Answer_;
}

}  // namespace Sim
