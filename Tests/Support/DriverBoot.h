// Loads the driver the way the DXE dispatcher does: a fresh image handle in the simulated
// firmware, then the image's entry point.
#ifndef TESTS_SUPPORT_DRIVER_BOOT_H_
#define TESTS_SUPPORT_DRIVER_BOOT_H_

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ZelmoPerformanceMeasurement.h>

#include <cstddef>

#include "Simulator/Firmware.h"

#include "../../Platform/Library/DxePerformanceLib/DxePerformanceLibInternal.h"

// Everything a previous load left in the image's globals is gone, as after a new boot.
inline void ForgetPreviousBoot() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  PerformanceLibForgetRecorder();
}

// Held by a test for its whole run: it starts and ends with the image's globals empty.
struct FreshBoot {
  FreshBoot() { ForgetPreviousBoot(); }
  ~FreshBoot() { ForgetPreviousBoot(); }
  FreshBoot(const FreshBoot &) = delete;
  FreshBoot &operator=(const FreshBoot &) = delete;
};

// How many handles carry the driver's protocol.
inline std::size_t InstalledCopies(const Sim::Firmware &Host) {
  return Host.HandlesWith(gZelmoPerformanceMeasurementProtocolGuid).size();
}

inline EFI_STATUS LoadDriver(Sim::Firmware &Host) { return _ModuleEntryPoint(Host.LoadImage(), Host.SystemTable()); }

inline PERFORMANCE_MEASUREMENT_PROTOCOL *LocatedProtocol(Sim::Firmware &Host) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Host.DoLocateProtocol(&gZelmoPerformanceMeasurementProtocolGuid, nullptr, &Interface))) {
    return nullptr;
  }
  return static_cast<PERFORMANCE_MEASUREMENT_PROTOCOL *>(Interface);
}

#endif  // TESTS_SUPPORT_DRIVER_BOOT_H_
