#include "CpuArch.h"

#include <cstring>

namespace Sim {

namespace {
CpuArch *gActive = nullptr;

// The model's own copy of the protocol's GUID and of the saved context's layout: 1024 bytes, the
// instruction pointer at 672.
const EFI_GUID kCpuArchGuid = {0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr std::size_t kContextSize = 1024;
constexpr std::size_t kRipOffset = 672;

EFI_STATUS EFIAPI RegisterEntry(EFI_CPU_ARCH_PROTOCOL *, EFI_EXCEPTION_TYPE Vector, EFI_CPU_INTERRUPT_HANDLER Handler) {
  return CpuArch::Active().Register(Vector, Handler);
}
}  // namespace

CpuArch::CpuArch() : Previous_(gActive) {
  Protocol_.RegisterInterruptHandler = RegisterEntry;
  gActive = this;
}

CpuArch::~CpuArch() { gActive = Previous_; }

CpuArch &CpuArch::Active() { return *gActive; }

void CpuArch::Install(Firmware &Host) {
  EFI_HANDLE Handle = nullptr;
  EFI_GUID Guid = kCpuArchGuid;
  Host.BootServices()->InstallMultipleProtocolInterfaces(&Handle, &Guid, &Protocol_, nullptr);
}

// As the PI standard has it: a handler on a vector that has one is EFI_ALREADY_STARTED, removing
// one from a vector without is EFI_INVALID_PARAMETER, and a vector past 255 is EFI_UNSUPPORTED.
EFI_STATUS CpuArch::Register(EFI_EXCEPTION_TYPE Vector, EFI_CPU_INTERRUPT_HANDLER Handler) {
  if (Vector < 0 || Vector > 255) {
    return EFI_UNSUPPORTED;
  }
  EFI_CPU_INTERRUPT_HANDLER &Slot = Handlers_[static_cast<std::size_t>(Vector)];
  if (Handler != nullptr && Slot != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  if (Handler == nullptr && Slot == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Slot = Handler;
  Registrations_++;
  return EFI_SUCCESS;
}

bool CpuArch::Deliver(std::uint32_t Vector, std::uint64_t Rip) {
  if (Handlers_[Vector] == nullptr) {
    return false;
  }
  alignas(16) std::uint8_t Context[kContextSize] = {};
  std::memcpy(Context + kRipOffset, &Rip, sizeof(Rip));
  EFI_SYSTEM_CONTEXT System;
  System.SystemContextX64 = reinterpret_cast<EFI_SYSTEM_CONTEXT_X64 *>(Context);
  Handlers_[Vector](static_cast<EFI_EXCEPTION_TYPE>(Vector), System);
  return true;
}

}  // namespace Sim
