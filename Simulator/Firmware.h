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
  CreateEvent,
  CreateEventEx,
  RegisterProtocolNotify,
  StartImage,
  ConnectController,
  SetTimer,
  CloseEvent,
};

// CRC-32 of the IEEE 802.3 polynomial, reflected, as UEFI's CalculateCrc32 computes it; the
// model's own, not the firmware code's.
UINT32 Crc32(const void *Data, std::size_t Size);
// Whether Table's header CRC32 is that of its HeaderSize bytes with the CRC field as 0.
bool TableCrcValid(const EFI_TABLE_HEADER &Table);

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

  // A new image handle carrying a loaded-image record, as the loader makes for each image; its
  // fields from Fields (Revision and SystemTable the firmware's own) before the protocol appears.
  EFI_HANDLE LoadImage();
  EFI_HANDLE LoadImage(const EFI_LOADED_IMAGE_PROTOCOL &Fields);
  // What StartImage of Image runs in place of its entry point; an image without one returns
  // EFI_SUCCESS, and a handle that is no image answers EFI_INVALID_PARAMETER.
  void SetImageEntry(EFI_HANDLE Image, std::function<EFI_STATUS(UINTN *ExitDataSize, CHAR16 **ExitData)> Entry);
  // What ConnectController runs and answers; EFI_SUCCESS without one.
  void SetConnect(std::function<EFI_STATUS(EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                           EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive)>
                      Connect);
  // Pool memory: blocks handed out and not yet freed.
  VOID *AllocateFromPool(std::size_t Size);
  std::size_t PoolBlocksInUse() const { return Pool_.size(); }
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(EFI_HANDLE Image);
  // The image's loaded-image record goes, as when the firmware frees an image: through the
  // UnloadImage service, or by itself when an application returns or a driver's entry fails.
  bool Unload(EFI_HANDLE Image);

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
  // Counter ticks Stall lets pass per microsecond on the active board (none unless a test says).
  void SetTicksPerMicrosecond(UINT64 Ticks) { TicksPerMicrosecond_ = Ticks; }

  // LoadImage (the service) makes a new image handle whose StartImage runs Entry (through
  // SetImageEntry); an image loaded without one queued returns EFI_SUCCESS at once.
  using IMAGE_ENTRY = std::function<EFI_STATUS(EFI_HANDLE Image)>;
  void QueueImage(IMAGE_ENTRY Entry) { QueuedImages_.push_back(std::move(Entry)); }
  // Task priority and events, as the UEFI specification has them: RaiseTPL never lowers the TPL,
  // RestoreTPL never raises it (a caller that tries is counted in TplFaults and changes nothing),
  // and an event signalled while the TPL is at or above its own waits until RestoreTPL drops below
  // it, then runs at its TPL. Timers never fire by themselves: a test makes the tick with Interrupt.
  // As real firmware does, RaiseTPL(TPL_HIGH_LEVEL) clears the active board's interrupt flag, a
  // RestoreTPL below that level sets it, and a notification runs with it set.
  EFI_TPL CurrentTpl() const { return CurrentTpl_; }
  // What a timer interrupt does at the instruction it lands on. While the board's interrupt flag
  // is clear the processor holds it, and takes it once the flag is set again (SetInterruptState or
  // a RestoreTPL). Taken, it signals Event, whose notification runs at once when the TPL is below
  // the event's, and otherwise once RestoreTPL drops below it.
  void Interrupt(EFI_EVENT Event);
  // With false, a machine where nothing holds an interrupt back, neither the interrupt flag nor
  // the TPL: its notification runs at once. What code without a guard meets.
  void HoldInterruptsBack(bool Hold) { HoldBack_ = Hold; }
  // Interrupts that waited for the interrupt flag, and notifications that waited for a RestoreTPL.
  std::size_t HeldNotifications() const { return HeldNotifications_; }
  std::size_t TplFaults() const { return TplFaults_; }
  // The timer events armed now (SetTimer neither TimerCancel nor closed since), with SetTimer's
  // type and time in 100 ns. Arming needs no timer of the firmware's: one set before the firmware's
  // timer runs (as a driver the DXE dispatcher starts before the Timer architectural protocol)
  // just fires later, here when a test makes the tick.
  struct TIMER {
    EFI_EVENT Event;
    EFI_TIMER_DELAY Type;
    UINT64 TriggerTime;
  };
  std::vector<TIMER> ArmedTimers() const;
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_EVENT *Event);
  // An event in Group (none for a NULL one): SignalEvent of any member signals them all.
  EFI_STATUS CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                           const EFI_GUID *Group, EFI_EVENT *Event);
  // What the boot manager does before it loads a boot option: signals every event of Group, as
  // SignalEvent of a member of it would, at the TPL of the caller.
  void SignalGroup(const EFI_GUID &Group);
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
  EFI_STATUS DoAllocatePages(EFI_ALLOCATE_TYPE Type, UINTN MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS DoFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS DoExitBootServices(EFI_HANDLE Image, UINTN MapKey);
  EFI_STATUS DoLoadImage(EFI_HANDLE *Image);
  EFI_TPL DoRaiseTpl(EFI_TPL NewTpl);
  VOID DoRestoreTpl(EFI_TPL OldTpl);
  EFI_STATUS DoSignalEvent(EFI_EVENT Event);
  EFI_STATUS DoCloseEvent(EFI_EVENT Event);
  EFI_STATUS DoSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS DoStall(UINTN Microseconds);
  EFI_STATUS DoRegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS DoLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize,
                            EFI_HANDLE *Buffer);
  EFI_STATUS DoStartImage(EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS DoConnectController(EFI_HANDLE Controller, EFI_HANDLE *Drivers, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                                 BOOLEAN Recursive);
  EFI_STATUS DoFreePool(VOID *Buffer);
  EFI_STATUS DoUnloadImage(EFI_HANDLE Image);

  static Firmware &Active();

 private:
  struct HANDLE_RECORD {
    struct ENTRY {
      EFI_GUID Protocol;
      VOID *Interface;
    };
    std::vector<ENTRY> Protocols;
  };
  struct EVENT_RECORD {
    UINT32 Type;
    EFI_TPL NotifyTpl;
    EFI_EVENT_NOTIFY Notify;
    VOID *Context;
    bool Pending;
    bool Closed;
    EFI_TIMER_DELAY TimerType = TimerCancel;
    UINT64 TriggerTime = 0;
    std::optional<EFI_GUID> Group = std::nullopt;
  };
  struct NOTIFY_RECORD {
    EFI_GUID Protocol;
    EFI_EVENT Event;
    std::deque<EFI_HANDLE> Pending;  // handles that got the protocol, not yet located
  };
  // Queues Handle for every registration on Protocol and signals its event.
  void NotifyInstalled(EFI_HANDLE Handle, const EFI_GUID &Protocol);
  EVENT_RECORD *FindEvent(EFI_EVENT Event);
  // Runs every pending notification above Level, highest TPL first, each at its own TPL.
  void DispatchAbove(EFI_TPL Level);
  // The firmware's handler of a timer interrupt the processor takes: signals the event of Record.
  void TakeInterrupt(EVENT_RECORD &Record);
  // The interrupts held while the flag was clear, in arrival order, once it is set.
  void TakeHeldInterrupts();
  static void InterruptsEnabled();
  HANDLE_RECORD *Find(EFI_HANDLE Handle) const;
  std::optional<EFI_STATUS> TakeFailure(Service Which);
  EFI_STATUS Record(Service Which, const EFI_GUID *Protocol, EFI_STATUS Result);

  Firmware *Previous_;
  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  std::deque<HANDLE_RECORD> Handles_;  // deque: records never move, so their addresses are handles
  std::deque<EFI_LOADED_IMAGE_PROTOCOL> LoadedImages_;
  std::deque<EVENT_RECORD> Events_;     // deque: records never move, so their addresses are events
  std::deque<NOTIFY_RECORD> Notifies_;  // and their addresses are registrations
  std::vector<std::pair<EFI_HANDLE, std::function<EFI_STATUS(UINTN *, CHAR16 **)>>> ImageEntries_;
  std::function<EFI_STATUS(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN)> Connect_;
  std::vector<std::unique_ptr<std::uint8_t[]>> Pool_;
  EFI_TPL CurrentTpl_ = TPL_APPLICATION;
  bool HoldBack_ = true;
  std::vector<EFI_EVENT> HeldInterrupts_;
  std::size_t HeldNotifications_ = 0;
  std::size_t TplFaults_ = 0;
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
  UINT64 TicksPerMicrosecond_ = 0;
  std::deque<IMAGE_ENTRY> QueuedImages_;
  std::function<void(UINTN)> StallObserver_;
};

}  // namespace Sim

#endif  // SIMULATOR_FIRMWARE_H_
