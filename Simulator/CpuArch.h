// The CPU architectural protocol of the simulated firmware: handler registration per vector, as
// the DXE core's CPU driver answers it, and a delivery that calls the handler with a saved context
// whose instruction pointer a test chooses.
#ifndef SIMULATOR_CPU_ARCH_H_
#define SIMULATOR_CPU_ARCH_H_

#include <Uefi.h>
#include <Protocol/Cpu.h>

#include <array>
#include <cstdint>

#include "Firmware.h"

namespace Sim {

class CpuArch {
 public:
  CpuArch();
  ~CpuArch();
  CpuArch(const CpuArch &) = delete;
  CpuArch &operator=(const CpuArch &) = delete;

  // Puts the protocol on a new handle of Host, which notifies whoever waits for it.
  void Install(Firmware &Host);
  // A vector the firmware has its own handler on.
  void Take(std::uint32_t Vector) { Handlers_[Vector] = &FirmwareHandler; }
  EFI_CPU_INTERRUPT_HANDLER Handler(std::uint32_t Vector) const { return Handlers_[Vector]; }
  // What the processor does on an interrupt at Vector while Rip runs: the handler, with the
  // registers saved as the CPU driver lays them out. false where no handler is registered.
  bool Deliver(std::uint32_t Vector, std::uint64_t Rip);
  std::size_t Registrations() const { return Registrations_; }

  EFI_STATUS Register(EFI_EXCEPTION_TYPE Vector, EFI_CPU_INTERRUPT_HANDLER Handler);
  static CpuArch &Active();

 private:
  static VOID EFIAPI FirmwareHandler(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) {}
  CpuArch *Previous_;
  EFI_CPU_ARCH_PROTOCOL Protocol_{};
  std::array<EFI_CPU_INTERRUPT_HANDLER, 256> Handlers_{};
  std::size_t Registrations_ = 0;
};

}  // namespace Sim

#endif  // SIMULATOR_CPU_ARCH_H_
