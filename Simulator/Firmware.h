// A model of the UEFI firmware the driver runs under: a system table, boot services with a
// protocol database, and failure injection for the services the driver calls.
#ifndef SIMULATOR_FIRMWARE_H_
#define SIMULATOR_FIRMWARE_H_

#include <Uefi.h>
#include <Protocol/LoadedImage.h>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace Sim {

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right);

enum class Service { LocateProtocol, InstallMultipleProtocolInterfaces, HandleProtocol };

class Firmware {
 public:
  // The firmware whose services the tables point to is the one most recently built and alive.
  Firmware();
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &BootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &RuntimeServices_; }

  // A new image handle carrying a loaded-image record, as the loader makes for each image.
  EFI_HANDLE LoadImage();
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(EFI_HANDLE Image);

  // Protocol database.
  EFI_HANDLE NewHandle();
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface);
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;
  VOID *InterfaceOn(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;

  // Stall returns at once; each call reaches the observer, so that a test can place it among
  // other events.
  void OnStall(std::function<void(UINTN Microseconds)> Observer) { StallObserver_ = std::move(Observer); }

  // The next call of Which returns Status without doing anything.
  void FailNext(Service Which, EFI_STATUS Status);

  struct Call {
    Service service;
    EFI_GUID protocol;
    EFI_STATUS result;
  };
  const std::vector<Call> &Calls() const { return Calls_; }
  std::size_t CallCount(Service Which) const;

  // Service bodies, reached from the EFIAPI entries in the tables.
  EFI_STATUS DoLocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS DoHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS DoInstallMultiple(EFI_HANDLE *Handle, VA_LIST Pairs);
  EFI_STATUS DoStall(UINTN Microseconds);

  static Firmware &Active();

 private:
  struct HANDLE_RECORD {
    struct ENTRY {
      EFI_GUID Protocol;
      VOID *Interface;
    };
    std::vector<ENTRY> Protocols;
  };
  HANDLE_RECORD *Find(EFI_HANDLE Handle) const;
  std::optional<EFI_STATUS> TakeFailure(Service Which);
  EFI_STATUS Record(Service Which, const EFI_GUID *Protocol, EFI_STATUS Result);

  Firmware *Previous_;
  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  std::deque<HANDLE_RECORD> Handles_;  // deque: records never move, so their addresses are handles
  std::deque<EFI_LOADED_IMAGE_PROTOCOL> LoadedImages_;
  std::vector<std::pair<Service, EFI_STATUS>> Failures_;
  std::vector<Call> Calls_;
  std::function<void(UINTN)> StallObserver_;
};

}  // namespace Sim

#endif  // SIMULATOR_FIRMWARE_H_
