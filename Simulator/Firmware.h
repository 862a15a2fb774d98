// A model of the UEFI firmware the driver runs under: a system table, boot services with a
// protocol database, and failure injection for the services the driver calls.
#ifndef SIMULATOR_FIRMWARE_H_
#define SIMULATOR_FIRMWARE_H_

#include <Uefi.h>
#include <Protocol/LoadedImage.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Sim {

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right);

enum class Service {
  LocateProtocol,
  InstallMultipleProtocolInterfaces,
  HandleProtocol,
  AllocatePages,
  ExitBootServices,
  LoadImage,
  StartImage,
};

// CRC-32 as UEFI's CalculateCrc32 computes it (the IEEE 802.3 polynomial, reflected), written
// here from the polynomial so that it checks the code under test instead of sharing its code.
std::uint32_t Crc32(const void *Data, std::size_t Size);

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

  // A configuration-table entry, as firmware publishes the ACPI tables' root.
  void AddConfigurationTable(const EFI_GUID &Guid, VOID *Table);

  // Pages handed out by AllocatePages, page-aligned and zeroed; FreePages marks them freed.
  struct PAGES {
    EFI_PHYSICAL_ADDRESS Address;
    UINTN Pages;
    UINTN MemoryType;
    bool Freed;
  };
  const std::vector<PAGES> &PageAllocations() const { return PageAllocations_; }

  // The memory map's key: every allocation or free changes it, and ExitBootServices refuses any
  // other key with EFI_INVALID_PARAMETER, as firmware does when the caller's map is stale.
  UINTN MapKey() const { return MapKey_; }
  void ChangeMemoryMap() { MapKey_++; }
  bool BootServicesEnded() const { return BootServicesEnded_; }
  EFI_TPL Tpl() const { return Tpl_; }
  // Counter ticks Stall lets pass per microsecond on the active board.
  void SetTicksPerMicrosecond(UINT64 Ticks) { TicksPerMicrosecond_ = Ticks; }

  // LoadImage (the service) makes a new image handle whose StartImage runs Entry; an image
  // loaded without one queued returns EFI_SUCCESS at once.
  using IMAGE_ENTRY = std::function<EFI_STATUS(EFI_HANDLE Image)>;
  void QueueImage(IMAGE_ENTRY Entry) { QueuedImages_.push_back(std::move(Entry)); }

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
  EFI_STATUS DoAllocatePages(EFI_ALLOCATE_TYPE Type, UINTN MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS DoFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS DoExitBootServices(EFI_HANDLE Image, UINTN MapKey);
  EFI_STATUS DoLoadImage(EFI_HANDLE *Image);
  EFI_STATUS DoStartImage(EFI_HANDLE Image);
  EFI_TPL DoRaiseTpl(EFI_TPL NewTpl);
  VOID DoRestoreTpl(EFI_TPL OldTpl);
  VOID DoStall(UINTN Microseconds);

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
  std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTables_;
  struct PAGE_DELETER {
    void operator()(void *Pages) const;
  };
  std::vector<std::unique_ptr<void, PAGE_DELETER>> PageMemory_;
  std::vector<PAGES> PageAllocations_;
  UINTN MapKey_ = 1;
  bool BootServicesEnded_ = false;
  EFI_TPL Tpl_ = TPL_APPLICATION;
  UINT64 TicksPerMicrosecond_ = 2000;
  std::deque<IMAGE_ENTRY> QueuedImages_;
  std::vector<std::pair<EFI_HANDLE, IMAGE_ENTRY>> ImageEntries_;
};

}  // namespace Sim

#endif  // SIMULATOR_FIRMWARE_H_
