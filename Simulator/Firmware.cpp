/*
 * Simulates UEFI boot services inside the host process. The constructor fills the service tables
 * with free functions that forward to the active Firmware, whose methods work on its records of
 * handles, events, notifications, pages and pool blocks. Many services first take a failure queued
 * by FailNext and log their result through Record, so a test can inject errors and count calls.
 * Signalled events are marked pending and run in DispatchAbove once the TPL allows it, while
 * simulated interrupts also depend on the interrupt flag of the active Board.
 */
#include "Firmware.h"

#include "Board.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>

namespace Sim {

namespace {
// The service tables hold bare function pointers with no object argument, so the entry functions
// find their instance here. Active() dereferences it unchecked: a Firmware must exist before a
// service is called.
Firmware *gActiveFirmware = nullptr;

EFI_STATUS EFIAPI LocateProtocolEntry(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Firmware::Active().DoLocateProtocol(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return Firmware::Active().DoHandleProtocol(Handle, Protocol, Interface);
}

// The argument list has to be started and ended in the function that takes the variable arguments;
// DoInstallMultiple only walks it.
EFI_STATUS EFIAPI InstallMultipleEntry(EFI_HANDLE *Handle, ...) {
  VA_LIST Pairs;
  VA_START(Pairs, Handle);
  EFI_STATUS Status = Firmware::Active().DoInstallMultiple(Handle, Pairs);
  VA_END(Pairs);
  return Status;
}

EFI_STATUS EFIAPI AllocatePagesEntry(EFI_ALLOCATE_TYPE Type, UINTN MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS *Memory) {
  return Firmware::Active().DoAllocatePages(Type, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI FreePagesEntry(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return Firmware::Active().DoFreePages(Memory, Pages);
}

EFI_STATUS EFIAPI ExitBootServicesEntry(EFI_HANDLE Image, UINTN MapKey) {
  return Firmware::Active().DoExitBootServices(Image, MapKey);
}

EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL NewTpl) { return Firmware::Active().DoRaiseTpl(NewTpl); }
VOID EFIAPI RestoreTplEntry(EFI_TPL OldTpl) { Firmware::Active().DoRestoreTpl(OldTpl); }

EFI_STATUS EFIAPI CreateEventEntry(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                   EFI_EVENT *Event) {
  return Firmware::Active().CreateEvent(Type, NotifyTpl, Notify, Context, Event);
}
EFI_STATUS EFIAPI CreateEventExEntry(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, CONST VOID *Context,
                                     CONST EFI_GUID *Group, EFI_EVENT *Event) {
  return Firmware::Active().CreateEventEx(Type, NotifyTpl, Notify, Context, Group, Event);
}
EFI_STATUS EFIAPI SignalEventEntry(EFI_EVENT Event) { return Firmware::Active().DoSignalEvent(Event); }
EFI_STATUS EFIAPI CloseEventEntry(EFI_EVENT Event) { return Firmware::Active().DoCloseEvent(Event); }
EFI_STATUS EFIAPI SetTimerEntry(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return Firmware::Active().DoSetTimer(Event, Type, TriggerTime);
}
EFI_STATUS EFIAPI StallEntry(UINTN Microseconds) { return Firmware::Active().DoStall(Microseconds); }

EFI_STATUS EFIAPI RegisterProtocolNotifyEntry(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  return Firmware::Active().DoRegisterProtocolNotify(Protocol, Event, Registration);
}
EFI_STATUS EFIAPI LocateHandleEntry(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                    UINTN *BufferSize, EFI_HANDLE *Buffer) {
  return Firmware::Active().DoLocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}
EFI_STATUS EFIAPI StartImageEntry(EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData) {
  return Firmware::Active().DoStartImage(Image, ExitDataSize, ExitData);
}
EFI_STATUS EFIAPI ConnectControllerEntry(EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                         EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive) {
  return Firmware::Active().DoConnectController(Controller, Drivers, Remaining, Recursive);
}
// Needs no Firmware state, so the constructor can call it directly for its own table.
EFI_STATUS EFIAPI CalculateCrc32Entry(VOID *Data, UINTN DataSize, UINT32 *Crc) {
  if (Data == nullptr || DataSize == 0 || Crc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoadImageEntry(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, EFI_HANDLE *Image) {
  return Firmware::Active().DoLoadImage(Image);
}

EFI_STATUS EFIAPI FreePoolEntry(VOID *Buffer) { return Firmware::Active().DoFreePool(Buffer); }
EFI_STATUS EFIAPI UnloadImageEntry(EFI_HANDLE Image) { return Firmware::Active().DoUnloadImage(Image); }

const EFI_GUID kNoGuid{};
const EFI_GUID kLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
}  // namespace

// Bitwise CRC-32 in the reflected form: it starts from all ones, takes the low bit first and
// inverts the result at the end.
UINT32 Crc32(const void *Data, std::size_t Size) {
  std::uint32_t Crc = 0xFFFFFFFFu;
  const auto *Bytes = static_cast<const std::uint8_t *>(Data);
  for (std::size_t Index = 0; Index < Size; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      // 0 - (Crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied only for a set bit, without a branch.
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
  }
  return ~Crc;
}

// The checksum is defined over the table with its own CRC32 field as zero, so the work is done on
// a copy with that field cleared. HeaderSize bytes are read from Table onwards: pass the header
// inside its full table, not a detached header.
bool TableCrcValid(const EFI_TABLE_HEADER &Table) {
  std::vector<std::uint8_t> Copy(Table.HeaderSize);
  std::memcpy(Copy.data(), &Table, Table.HeaderSize);
  const UINT32 Zero = 0;
  std::memcpy(Copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), &Zero, sizeof(Zero));
  return Crc32(Copy.data(), Copy.size()) == Table.CRC32;
}

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0; }

Firmware::Firmware() : Previous_(gActiveFirmware) {
  gActiveFirmware = this;
  SystemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  SystemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.RuntimeServices = &RuntimeServices_;
  BootServices_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  BootServices_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  BootServices_.LocateProtocol = LocateProtocolEntry;
  BootServices_.HandleProtocol = HandleProtocolEntry;
  BootServices_.InstallMultipleProtocolInterfaces = InstallMultipleEntry;
  BootServices_.AllocatePages = AllocatePagesEntry;
  BootServices_.FreePages = FreePagesEntry;
  BootServices_.ExitBootServices = ExitBootServicesEntry;
  BootServices_.LoadImage = LoadImageEntry;
  BootServices_.RaiseTPL = RaiseTplEntry;
  BootServices_.RestoreTPL = RestoreTplEntry;
  BootServices_.CreateEvent = CreateEventEntry;
  BootServices_.CreateEventEx = CreateEventExEntry;
  BootServices_.SignalEvent = SignalEventEntry;
  BootServices_.CloseEvent = CloseEventEntry;
  BootServices_.SetTimer = SetTimerEntry;
  BootServices_.Stall = StallEntry;
  BootServices_.RegisterProtocolNotify = RegisterProtocolNotifyEntry;
  BootServices_.LocateHandle = LocateHandleEntry;
  BootServices_.StartImage = StartImageEntry;
  BootServices_.ConnectController = ConnectControllerEntry;
  BootServices_.CalculateCrc32 = CalculateCrc32Entry;
  BootServices_.FreePool = FreePoolEntry;
  BootServices_.UnloadImage = UnloadImageEntry;
  RuntimeServices_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  RuntimeServices_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  // Comes after the last pointer assignment because the checksum covers the whole table. Replacing
  // a service pointer later calls for a new checksum.
  CalculateCrc32Entry(&BootServices_, sizeof(BootServices_), &BootServices_.Hdr.CRC32);
}

// Brings back the instance that was active before, so nested instances must be destroyed in
// reverse order of construction.
Firmware::~Firmware() { gActiveFirmware = Previous_; }

Firmware &Firmware::Active() { return *gActiveFirmware; }

EFI_STATUS Firmware::DoStall(UINTN Microseconds) {
  // The observer runs before time moves, so it still sees the counter as it was when the stall
  // began.
  if (StallObserver_) {
    StallObserver_(Microseconds);
  }
  // No real waiting takes place. At 3000 ticks per microsecond, a stall of 10 moves the counter on
  // by 30000.
  Board::Active().AdvanceTimeStampCounter(Microseconds * TicksPerMicrosecond_);
  return EFI_SUCCESS;
}

// A handle is the address of its record, and Find compares these addresses, so the container must
// not move its elements as it grows.
EFI_HANDLE Firmware::NewHandle() { return &Handles_.emplace_back(); }

EFI_HANDLE Firmware::LoadImage() { return LoadImage(EFI_LOADED_IMAGE_PROTOCOL{}); }

// Fields is copied, then Revision and SystemTable are overwritten whatever the caller put there.
// Waiters are told only after the protocol is on the handle, so a notification that runs at once
// can already find it.
EFI_HANDLE Firmware::LoadImage(const EFI_LOADED_IMAGE_PROTOCOL &Fields) {
  EFI_HANDLE Image = NewHandle();
  EFI_LOADED_IMAGE_PROTOCOL &Record = LoadedImages_.emplace_back(Fields);
  Record.Revision = 0x1000;
  Record.SystemTable = &SystemTable_;
  if (!EFI_ERROR(Install(&Image, kLoadedImageProtocolGuid, &Record))) {
    NotifyInstalled(Image, kLoadedImageProtocolGuid);
  }
  return Image;
}

// DoStartImage runs the first entry that matches, so the first one set for an image is the one
// that counts.
void Firmware::SetImageEntry(EFI_HANDLE Image, std::function<EFI_STATUS(UINTN *, CHAR16 **)> Entry) {
  ImageEntries_.push_back({Image, std::move(Entry)});
}

void Firmware::SetConnect(
    std::function<EFI_STATUS(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN)> Connect) {
  Connect_ = std::move(Connect);
}

VOID *Firmware::AllocateFromPool(std::size_t Size) {
  // The block comes zeroed, and a size of 0 still gets one byte. Pool_ owns it until DoFreePool
  // erases it.
  return Pool_.emplace_back(std::make_unique<std::uint8_t[]>(Size == 0 ? 1 : Size)).get();
}

EFI_STATUS Firmware::DoFreePool(VOID *Buffer) {
  // Only the exact start address of a held block matches; a pointer into its middle or from
  // elsewhere is refused.
  auto Block = std::find_if(Pool_.begin(), Pool_.end(), [&](const auto &Held) { return Held.get() == Buffer; });
  if (Block == Pool_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Pool_.erase(Block);
  return EFI_SUCCESS;
}

void Firmware::NotifyInstalled(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  for (NOTIFY_RECORD &Notify : Notifies_) {
    if (SameGuid(Notify.Protocol, Protocol)) {
      // Queued before the signal, because the notification may run inside DoSignalEvent and ask
      // DoLocateHandle for this very handle.
      Notify.Pending.push_back(Handle);
      DoSignalEvent(Notify.Event);
    }
  }
}

EFI_STATUS Firmware::DoRegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  if (auto Failure = TakeFailure(Service::RegisterProtocolNotify)) {
    return Record(Service::RegisterProtocolNotify, Protocol, *Failure);
  }
  // FindEvent also refuses a closed event, so a registration starts out with a live one.
  if (Protocol == nullptr || Registration == nullptr || FindEvent(Event) == nullptr) {
    return Record(Service::RegisterProtocolNotify, Protocol, EFI_INVALID_PARAMETER);
  }
  // As OVMF does: a new registration is first handed every handle that has the protocol already.
  NOTIFY_RECORD &Notify = Notifies_.emplace_back(NOTIFY_RECORD{*Protocol, Event, {}});
  // These handles are only queued; the event is not signalled for them here. The caller can fetch
  // them through DoLocateHandle right after registering.
  for (EFI_HANDLE Handle : HandlesWith(*Protocol)) {
    Notify.Pending.push_back(Handle);
  }
  *Registration = &Notify;
  return Record(Service::RegisterProtocolNotify, Protocol, EFI_SUCCESS);
}

EFI_STATUS Firmware::DoLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *, VOID *SearchKey, UINTN *BufferSize,
                                    EFI_HANDLE *Buffer) {
  // Only the search by registration is modelled; the other search types are refused.
  if (SearchType != ByRegisterNotify || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The search key is the Registration value handed out by DoRegisterProtocolNotify, which is the
  // address of the record. It is compared, not dereferenced, so an unknown key is simply refused.
  auto Notify = std::find_if(Notifies_.begin(), Notifies_.end(), [&](const auto &N) { return &N == SearchKey; });
  if (Notify == Notifies_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  if (Notify->Pending.empty()) {
    return EFI_NOT_FOUND;
  }
  // One handle a call, as the UEFI specification has it for ByRegisterNotify.
  if (*BufferSize < sizeof(EFI_HANDLE) || Buffer == nullptr) {
    *BufferSize = sizeof(EFI_HANDLE);
    return EFI_BUFFER_TOO_SMALL;
  }
  *Buffer = Notify->Pending.front();
  // The handle leaves the queue only once it has been copied out. A call with too small a buffer
  // learns the size and can be repeated without losing a handle.
  Notify->Pending.pop_front();
  *BufferSize = sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoStartImage(EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData) {
  if (auto Failure = TakeFailure(Service::StartImage)) {
    return Record(Service::StartImage, nullptr, *Failure);
  }
  // Unload takes the loaded-image protocol off the handle, so an unloaded image can no longer be
  // started.
  if (LoadedImage(Image) == nullptr) {
    return Record(Service::StartImage, nullptr, EFI_INVALID_PARAMETER);
  }
  for (auto &Entry : ImageEntries_) {
    if (Entry.first == Image) {
      // The entry runs before Record does, so calls the image makes are logged ahead of the
      // StartImage call that ran it. An image with no entry falls through and counts as started
      // successfully.
      return Record(Service::StartImage, nullptr, Entry.second(ExitDataSize, ExitData));
    }
  }
  return Record(Service::StartImage, nullptr, EFI_SUCCESS);
}

EFI_STATUS Firmware::DoConnectController(EFI_HANDLE Controller, EFI_HANDLE *Drivers,
                                         EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive) {
  if (auto Failure = TakeFailure(Service::ConnectController)) {
    return Record(Service::ConnectController, nullptr, *Failure);
  }
  if (Find(Controller) == nullptr) {
    return Record(Service::ConnectController, nullptr, EFI_INVALID_PARAMETER);
  }
  // Without a function from SetConnect, connecting any known handle succeeds. With one, its calls
  // into the firmware are logged before this one.
  return Record(Service::ConnectController, nullptr,
                Connect_ ? Connect_(Controller, Drivers, Remaining, Recursive) : EFI_SUCCESS);
}

EFI_LOADED_IMAGE_PROTOCOL *Firmware::LoadedImage(EFI_HANDLE Image) {
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(InterfaceOn(Image, kLoadedImageProtocolGuid));
}

// Removes only the loaded-image protocol: the handle and its other protocols remain. The change in
// size tells whether there was anything to remove, so a second unload of the same image returns
// false.
bool Firmware::Unload(EFI_HANDLE Image) {
  HANDLE_RECORD *Record = Find(Image);
  if (Record == nullptr) {
    return false;
  }
  const auto Before = Record->Protocols.size();
  std::erase_if(Record->Protocols,
                [](const HANDLE_RECORD::ENTRY &Entry) { return SameGuid(Entry.Protocol, kLoadedImageProtocolGuid); });
  return Record->Protocols.size() != Before;
}

EFI_STATUS Firmware::DoUnloadImage(EFI_HANDLE Image) { return Unload(Image) ? EFI_SUCCESS : EFI_INVALID_PARAMETER; }

// Compares addresses without reading through Handle, so a null or unknown handle gives nullptr.
Firmware::HANDLE_RECORD *Firmware::Find(EFI_HANDLE Handle) const {
  for (const HANDLE_RECORD &Record : Handles_) {
    if (&Record == Handle) {
      return const_cast<HANDLE_RECORD *>(&Record);
    }
  }
  return nullptr;
}

// The shared step behind LoadImage and DoInstallMultiple. It neither logs, takes queued failures
// nor notifies: the callers do the notifying, once everything they install is in place.
EFI_STATUS Firmware::Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A null handle value asks for a new handle, which is written back through the pointer; any
  // other value must name an existing record.
  if (*Handle == nullptr) {
    *Handle = NewHandle();
  }
  HANDLE_RECORD *Record = Find(*Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto &Entry : Record->Protocols) {
    if (SameGuid(Entry.Protocol, Protocol)) {
      return EFI_INVALID_PARAMETER;  // one instance of a protocol per handle
    }
  }
  Record->Protocols.push_back({Protocol, Interface});
  return EFI_SUCCESS;
}

// Handles come in the order of their records, each at most once, because Install refuses a second
// instance of a protocol on a handle.
std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Found;
  for (const HANDLE_RECORD &Record : Handles_) {
    for (const auto &Entry : Record.Protocols) {
      if (SameGuid(Entry.Protocol, Protocol)) {
        Found.push_back(const_cast<HANDLE_RECORD *>(&Record));
      }
    }
  }
  return Found;
}

// Answers nullptr both for an unknown handle and for a missing protocol. DoHandleProtocol checks
// the handle first to tell the two apart.
VOID *Firmware::InterfaceOn(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  if (HANDLE_RECORD *Record = Find(Handle)) {
    for (const auto &Entry : Record->Protocols) {
      if (SameGuid(Entry.Protocol, Protocol)) {
        return Entry.Interface;
      }
    }
  }
  return nullptr;
}

// Failures accumulate and are used one per call: two queued for AllocatePages make the next two
// allocations fail and let the third through.
void Firmware::FailNext(Service Which, EFI_STATUS Status) { Failures_.push_back({Which, Status}); }

std::optional<EFI_STATUS> Firmware::TakeFailure(Service Which) {
  // Takes the oldest failure for this service and leaves those queued for other services in place.
  auto Pending = std::find_if(Failures_.begin(), Failures_.end(), [&](const auto &F) { return F.first == Which; });
  if (Pending == Failures_.end()) {
    return std::nullopt;
  }
  EFI_STATUS Status = Pending->second;
  Failures_.erase(Pending);
  return Status;
}

// Passes the result through so that a service can log and return in one statement. Calls without a
// protocol are logged under the all-zero GUID.
EFI_STATUS Firmware::Record(Service Which, const EFI_GUID *Protocol, EFI_STATUS Result) {
  Calls_.push_back({Which, Protocol != nullptr ? *Protocol : kNoGuid, Result});
  return Result;
}

std::size_t Firmware::CallCount(Service Which) const {
  return static_cast<std::size_t>(
      std::count_if(Calls_.begin(), Calls_.end(), [&](const Call &Entry) { return Entry.service == Which; }));
}

EFI_STATUS Firmware::DoLocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  // Taken ahead of the argument checks, so a call with bad arguments also uses up a queued
  // failure.
  if (auto Failure = TakeFailure(Service::LocateProtocol)) {
    return Record(Service::LocateProtocol, Protocol, *Failure);
  }
  if (Protocol == nullptr || Interface == nullptr) {
    return Record(Service::LocateProtocol, Protocol, EFI_INVALID_PARAMETER);
  }
  // The first handle in record order that has the protocol wins. The registration argument plays
  // no part.
  for (const HANDLE_RECORD &Handle : Handles_) {
    for (const auto &Entry : Handle.Protocols) {
      if (SameGuid(Entry.Protocol, *Protocol)) {
        *Interface = Entry.Interface;
        return Record(Service::LocateProtocol, Protocol, EFI_SUCCESS);
      }
    }
  }
  *Interface = nullptr;
  return Record(Service::LocateProtocol, Protocol, EFI_NOT_FOUND);
}

EFI_STATUS Firmware::DoHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  if (auto Failure = TakeFailure(Service::HandleProtocol)) {
    return Record(Service::HandleProtocol, Protocol, *Failure);
  }
  // An unknown handle is an invalid parameter, whereas a known handle without the protocol ends as
  // EFI_UNSUPPORTED below.
  if (Protocol == nullptr || Interface == nullptr || Find(Handle) == nullptr) {
    return Record(Service::HandleProtocol, Protocol, EFI_INVALID_PARAMETER);
  }
  *Interface = InterfaceOn(Handle, *Protocol);
  return Record(Service::HandleProtocol, Protocol, *Interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED);
}

EFI_STATUS Firmware::DoInstallMultiple(EFI_HANDLE *Handle, VA_LIST Pairs) {
  std::vector<HANDLE_RECORD::ENTRY> Requested;
  for (;;) {
    // The list is pairs of GUID pointer and interface, closed by a null GUID pointer. Without that
    // terminator the loop would read past the arguments.
    EFI_GUID *Protocol = VA_ARG(Pairs, EFI_GUID *);
    if (Protocol == nullptr) {
      break;
    }
    Requested.push_back({*Protocol, VA_ARG(Pairs, VOID *)});
  }
  // The log has room for one GUID per call, so a call that installs several protocols appears
  // under its first.
  const EFI_GUID *First = Requested.empty() ? nullptr : &Requested.front().Protocol;
  if (auto Failure = TakeFailure(Service::InstallMultipleProtocolInterfaces)) {
    return Record(Service::InstallMultipleProtocolInterfaces, First, *Failure);
  }
  if (Handle == nullptr) {
    return Record(Service::InstallMultipleProtocolInterfaces, First, EFI_INVALID_PARAMETER);
  }
  // All or nothing: a failure leaves neither the handle nor any of the interfaces behind.
  bool Created = *Handle == nullptr;
  EFI_HANDLE Target = Created ? NewHandle() : *Handle;
  HANDLE_RECORD *TargetRecord = Find(Target);
  if (TargetRecord == nullptr) {
    return Record(Service::InstallMultipleProtocolInterfaces, First, EFI_INVALID_PARAMETER);
  }
  std::size_t Before = TargetRecord->Protocols.size();
  for (const auto &Entry : Requested) {
    EFI_STATUS Status = Install(&Target, Entry.Protocol, Entry.Interface);
    if (EFI_ERROR(Status)) {
      // Install only appends, so cutting back to the earlier size removes exactly what this call
      // added. With two protocols there before and the third new one refused, the size goes from 4
      // back to 2.
      TargetRecord->Protocols.resize(Before);
      return Record(Service::InstallMultipleProtocolInterfaces, First, Status);
    }
  }
  *Handle = Target;
  // Notifications wait until all the interfaces are installed and the handle is written back, so a
  // callback for the first protocol can already use the second.
  for (const auto &Entry : Requested) {
    NotifyInstalled(Target, Entry.Protocol);
  }
  return Record(Service::InstallMultipleProtocolInterfaces, First, EFI_SUCCESS);
}

void Firmware::AddConfigurationTable(const EFI_GUID &Guid, VOID *Table) {
  ConfigurationTables_.push_back({Guid, Table});
  // Growing the vector may move its storage, so the pointer in the system table is refreshed along
  // with the count. A pointer to the array that a caller kept from before may no longer be valid.
  SystemTable_.NumberOfTableEntries = ConfigurationTables_.size();
  SystemTable_.ConfigurationTable = ConfigurationTables_.data();
}

// The pages come from std::aligned_alloc, whose memory must go back through std::free rather than
// delete.
void Firmware::PAGE_DELETER::operator()(void *Pages) const { std::free(Pages); }

EFI_STATUS Firmware::DoAllocatePages(EFI_ALLOCATE_TYPE Type, UINTN MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS *Memory) {
  if (auto Failure = TakeFailure(Service::AllocatePages)) {
    return Record(Service::AllocatePages, nullptr, *Failure);
  }
  // Only allocation at any address is modelled; a request for a given or a highest address is
  // refused, as is one for zero pages.
  if (Type != AllocateAnyPages || Memory == nullptr || Pages == 0) {
    return Record(Service::AllocatePages, nullptr, EFI_INVALID_PARAMETER);
  }
  // The size is a whole number of pages, hence a multiple of the alignment: 3 pages ask for 12288
  // bytes aligned to 4096.
  void *Block = std::aligned_alloc(EFI_PAGE_SIZE, Pages * EFI_PAGE_SIZE);
  if (Block == nullptr) {
    return Record(Service::AllocatePages, nullptr, EFI_OUT_OF_RESOURCES);
  }
  std::memset(Block, 0, Pages * EFI_PAGE_SIZE);
  // From here PageMemory_ owns the block; PageAllocations_ only records its address, size, type
  // and whether it was freed.
  PageMemory_.emplace_back(Block);
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
  PageAllocations_.push_back({*Memory, Pages, MemoryType, false});
  ChangeMemoryMap();
  return Record(Service::AllocatePages, nullptr, EFI_SUCCESS);
}

EFI_STATUS Firmware::DoFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  for (PAGES &Allocation : PageAllocations_) {
    // Address and page count must both match the allocation, so freeing part of one fails. The
    // entry is marked and kept, which makes a second free answer EFI_NOT_FOUND; the memory itself
    // stays with PageMemory_.
    if (Allocation.Address == Memory && Allocation.Pages == Pages && !Allocation.Freed) {
      Allocation.Freed = true;
      ChangeMemoryMap();
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::DoExitBootServices(EFI_HANDLE, UINTN MapKey) {
  if (auto Failure = TakeFailure(Service::ExitBootServices)) {
    return Record(Service::ExitBootServices, nullptr, *Failure);
  }
  // A stale map key or a second exit is refused before any notification has run, so the caller can
  // retry with the current key.
  if (BootServicesEnded_ || MapKey != MapKey_) {
    return Record(Service::ExitBootServices, nullptr, EFI_INVALID_PARAMETER);
  }
  // The exit-boot-services notifications run inside the call, before it returns.
  for (EVENT_RECORD &Event : Events_) {
    if (Event.Type == EVT_SIGNAL_EXIT_BOOT_SERVICES && !Event.Closed && Event.Notify != nullptr) {
      Event.Notify(&Event, Event.Context);
    }
  }
  // Set only after the notifications, so boot services do not yet count as ended while those run.
  BootServicesEnded_ = true;
  return Record(Service::ExitBootServices, nullptr, EFI_SUCCESS);
}

EFI_STATUS Firmware::DoLoadImage(EFI_HANDLE *Image) {
  if (auto Failure = TakeFailure(Service::LoadImage)) {
    return Record(Service::LoadImage, nullptr, *Failure);
  }
  if (Image == nullptr) {
    return Record(Service::LoadImage, nullptr, EFI_INVALID_PARAMETER);
  }
  const EFI_HANDLE Loaded = LoadImage();
  *Image = Loaded;
  if (!QueuedImages_.empty()) {
    // Each load takes one queued entry, in order; once the queue is empty, loaded images get no
    // entry and start with plain success.
    IMAGE_ENTRY Entry = std::move(QueuedImages_.front());
    QueuedImages_.pop_front();
    // The lambda holds its own copies of the entry and the handle, since both locals are gone by
    // the time the image is started. This is how the entry learns which image it runs as.
    SetImageEntry(Loaded, [Entry, Loaded](UINTN *, CHAR16 **) { return Entry(Loaded); });
  }
  return Record(Service::LoadImage, nullptr, EFI_SUCCESS);
}

EFI_TPL Firmware::DoRaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL Old = CurrentTpl_;
  // Raising to a lower level, or past TPL_HIGH_LEVEL, leaves the level alone and counts as a
  // fault. Raising to the current level is allowed.
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    TplFaults_++;
    return Old;
  }
  CurrentTpl_ = NewTpl;
  // Only TPL_HIGH_LEVEL masks interrupts; at lower levels they still arrive, and the TPL alone
  // decides whether a notification has to wait.
  if (NewTpl == TPL_HIGH_LEVEL) {
    Board::Active().SetInterruptFlag(false);
  }
  return Old;
}

VOID Firmware::DoRestoreTpl(EFI_TPL OldTpl) {
  // A restore can only lower the level or keep it. Trying to go up is counted as a fault and runs
  // nothing.
  if (OldTpl > CurrentTpl_) {
    TplFaults_++;
    return;
  }
  // Notifications that the old level kept waiting run before the level drops. Going from 31 to 4
  // with events pending at 8 and 16 runs the one at 16, then the one at 8.
  DispatchAbove(OldTpl);
  CurrentTpl_ = OldTpl;
  if (OldTpl < TPL_HIGH_LEVEL) {
    // Must follow the change of level: setting the flag may take held interrupts at once, and
    // TakeInterrupt compares their TPL with CurrentTpl_.
    Board::Active().SetInterruptFlag(true);
  }
}

// Runs pending notifications above Level, highest TPL first and, between equals, the earlier
// record first. Each round searches afresh because a notification may signal, close or create
// events. Recursion is bounded by the TPL: a signal from inside a notification runs only events
// above that notification's own level.
void Firmware::DispatchAbove(EFI_TPL Level) {
  for (;;) {
    EVENT_RECORD *Next = nullptr;
    for (EVENT_RECORD &Event : Events_) {
      if (Event.Pending && !Event.Closed && Event.NotifyTpl > Level &&
          (Next == nullptr || Event.NotifyTpl > Next->NotifyTpl)) {
        Next = &Event;
      }
    }
    if (Next == nullptr) {
      return;
    }
    // Cleared before the call, so a notification that signals its own event is marked again and
    // gets another run after it returns.
    Next->Pending = false;
    const EFI_TPL Saved = CurrentTpl_;
    Board &Cpu = Board::Active();
    const bool SavedFlag = Cpu.InterruptFlag();
    CurrentTpl_ = Next->NotifyTpl;
    // Notifications run with interrupts on, even when the caller had them masked. CurrentTpl_ is
    // set first because this line may deliver held interrupts, and only those above this event's
    // level may nest inside it.
    Cpu.SetInterruptFlag(true);
    Next->Notify(Next, Next->Context);
    Cpu.SetInterruptFlag(SavedFlag);
    CurrentTpl_ = Saved;
  }
}

// A closed event is treated as unknown although its record is still there, so using it after
// closing is refused.
Firmware::EVENT_RECORD *Firmware::FindEvent(EFI_EVENT Event) {
  for (EVENT_RECORD &Record : Events_) {
    if (&Record == Event && !Record.Closed) {
      return &Record;
    }
  }
  return nullptr;
}

EFI_STATUS Firmware::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                 EFI_EVENT *Event) {
  if (auto Failure = TakeFailure(Service::CreateEvent)) {
    return Record(Service::CreateEvent, nullptr, *Failure);
  }
  // Only events with a notification need a function and a level, which must lie strictly between
  // TPL_APPLICATION (4) and TPL_HIGH_LEVEL (31): 8 and 16 pass, 4 and 31 do not. An event of
  // neither notify type skips these checks.
  const bool Notifies = (Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  if (Event == nullptr ||
      (Notifies && (Notify == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL))) {
    return EFI_INVALID_PARAMETER;
  }
  *Event = &Events_.emplace_back(EVENT_RECORD{Type, NotifyTpl, Notify, Context, false, false});
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                   const EFI_GUID *Group, EFI_EVENT *Event) {
  if (auto Failure = TakeFailure(Service::CreateEventEx)) {
    return Record(Service::CreateEventEx, Group, *Failure);
  }
  // Because this goes through CreateEvent, a failure queued for that service also surfaces here,
  // and the same argument rules apply.
  const EFI_STATUS Status = CreateEvent(Type, NotifyTpl, Notify, const_cast<VOID *>(Context), Event);
  if (Status == EFI_SUCCESS && Group != nullptr) {
    // The group is attached afterwards, as CreateEvent knows nothing of groups. The lookup
    // succeeds because the event was created just above.
    FindEvent(*Event)->Group = *Group;
  }
  return Record(Service::CreateEventEx, Group, Status);
}

void Firmware::SignalGroup(const EFI_GUID &Group) {
  // All members are marked before any runs, so they go by TPL across the group: a member at 16
  // runs ahead of an earlier one at 8.
  for (EVENT_RECORD &Event : Events_) {
    if (!Event.Closed && Event.Group && SameGuid(*Event.Group, Group) && (Event.Type & EVT_NOTIFY_SIGNAL) != 0) {
      Event.Pending = true;
    }
  }
  DispatchAbove(CurrentTpl_);
}

EFI_STATUS Firmware::DoSignalEvent(EFI_EVENT Event) {
  EVENT_RECORD *Record = FindEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Signalling one member of a group signals the whole group, itself included if it is of the
  // notify-signal type.
  if (Record->Group) {
    SignalGroup(*Record->Group);
  } else if ((Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
    // At TPL 4 an event at 8 runs before this call returns; at TPL 16 it stays pending until
    // DoRestoreTpl. The mark is a flag and not a count, so several signals while it waits give one
    // run.
    Record->Pending = true;
    DispatchAbove(CurrentTpl_);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::DoCloseEvent(EFI_EVENT Event) {
  EVENT_RECORD *Found = FindEvent(Event);
  if (Found == nullptr) {
    return Record(Service::CloseEvent, nullptr, EFI_INVALID_PARAMETER);
  }
  // The record is marked and not erased, since a notification may close its own event while
  // DispatchAbove or SignalGroup still works with the list. Clearing Pending drops a run that was
  // still waiting.
  Found->Closed = true;
  Found->Pending = false;
  return Record(Service::CloseEvent, nullptr, EFI_SUCCESS);
}

EFI_STATUS Firmware::DoSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  if (auto Failure = TakeFailure(Service::SetTimer)) {
    return Record(Service::SetTimer, nullptr, *Failure);
  }
  EVENT_RECORD *Found = FindEvent(Event);
  // The comparison relies on the enumeration order, in which TimerRelative is the last valid type.
  // The event must also have been created as a timer.
  if (Found == nullptr || (Found->Type & EVT_TIMER) == 0 || Type > TimerRelative) {
    return Record(Service::SetTimer, nullptr, EFI_INVALID_PARAMETER);
  }
  // Only the setting is stored; this call starts no countdown. A test reads it through ArmedTimers
  // and signals the event itself. TimerCancel takes the event off that list.
  Found->TimerType = Type;
  Found->TriggerTime = TriggerTime;
  return Record(Service::SetTimer, nullptr, EFI_SUCCESS);
}

std::vector<Firmware::TIMER> Firmware::ArmedTimers() const {
  std::vector<TIMER> Armed;
  for (const EVENT_RECORD &Event : Events_) {
    if (!Event.Closed && (Event.Type & EVT_TIMER) != 0 && Event.TimerType != TimerCancel) {
      Armed.push_back({const_cast<EVENT_RECORD *>(&Event), Event.TimerType, Event.TriggerTime});
    }
  }
  return Armed;
}

// Models a device or timer interrupt that signals Event. With HoldBack_ set there are three
// outcomes: the interrupt is held while the flag is clear, the notification waits while the TPL is
// too high, or it runs at once. Without HoldBack_ the notification runs in any case.
void Firmware::Interrupt(EFI_EVENT Event) {
  EVENT_RECORD *Record = FindEvent(Event);
  if (Record == nullptr || (Record->Type & EVT_NOTIFY_SIGNAL) == 0) {
    return;
  }
  if (!HoldBack_) {
    // Nothing holds it back: it runs here, at its TPL, whatever ran below.
    const EFI_TPL Saved = CurrentTpl_;
    CurrentTpl_ = Record->NotifyTpl;
    Record->Notify(Record, Record->Context);
    CurrentTpl_ = Saved;
    return;
  }
  // With interrupts masked, not even the pending mark is set. The event waits in HeldInterrupts_,
  // and the board's hook calls TakeHeldInterrupts when the flag is next set.
  if (!Board::Active().InterruptFlag()) {
    HeldNotifications_++;
    HeldInterrupts_.push_back(Event);
    Board::Active().OnInterruptsEnabled(InterruptsEnabled);
    return;
  }
  // The interrupt itself is taken, but its notification has to wait: at TPL 16 an event at 8 is
  // counted here, marked pending, and run when the level is restored below 8.
  if (Record->NotifyTpl <= CurrentTpl_) {
    HeldNotifications_++;
  }
  TakeInterrupt(*Record);
}

void Firmware::TakeInterrupt(EVENT_RECORD &Record) {
  Record.Pending = true;
  if (Record.NotifyTpl > CurrentTpl_) {
    DispatchAbove(CurrentTpl_);
  }
}

void Firmware::TakeHeldInterrupts() {
  while (!HeldInterrupts_.empty() && Board::Active().InterruptFlag()) {
    const EFI_EVENT Event = HeldInterrupts_.front();
    // Removed before it is taken: its notification may mask and unmask interrupts, which enters
    // this method again, and the event must not be delivered twice.
    HeldInterrupts_.erase(HeldInterrupts_.begin());
    // An event closed while its interrupt was held is no longer found and is dropped without a
    // run.
    if (EVENT_RECORD *Record = FindEvent(Event)) {
      TakeInterrupt(*Record);
    }
  }
}

// The board's hook outlives no firmware: it finds the active one, if any.
void Firmware::InterruptsEnabled() {
  if (gActiveFirmware != nullptr) {
    gActiveFirmware->TakeHeldInterrupts();
  }
}

}  // namespace Sim
