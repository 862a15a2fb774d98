#include "Firmware.h"

#include "Board.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Sim {

namespace {
Firmware *gActiveFirmware = nullptr;

EFI_STATUS EFIAPI LocateProtocolEntry(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Firmware::Active().DoLocateProtocol(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return Firmware::Active().DoHandleProtocol(Handle, Protocol, Interface);
}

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

EFI_STATUS EFIAPI StartImageEntry(EFI_HANDLE Image, UINTN *, CHAR16 **) {
  return Firmware::Active().DoStartImage(Image);
}

EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL NewTpl) { return Firmware::Active().DoRaiseTpl(NewTpl); }
VOID EFIAPI RestoreTplEntry(EFI_TPL OldTpl) { Firmware::Active().DoRestoreTpl(OldTpl); }

EFI_STATUS EFIAPI StallEntry(UINTN Microseconds) {
  Firmware::Active().DoStall(Microseconds);
  return EFI_SUCCESS;
}

const EFI_GUID kNoGuid{};
const EFI_GUID kLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
}  // namespace

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0; }

std::uint32_t Crc32(const void *Data, std::size_t Size) {
  constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;
  std::uint32_t Crc = 0xFFFFFFFFu;
  const auto *Bytes = static_cast<const std::uint8_t *>(Data);
  for (std::size_t Index = 0; Index < Size; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 1u) != 0 ? (Crc >> 1) ^ kReflectedPolynomial : Crc >> 1;
    }
  }
  return ~Crc;
}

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
  BootServices_.CalculateCrc32 = CalculateCrc32Entry;
  BootServices_.LoadImage = LoadImageEntry;
  BootServices_.StartImage = StartImageEntry;
  BootServices_.RaiseTPL = RaiseTplEntry;
  BootServices_.RestoreTPL = RestoreTplEntry;
  BootServices_.Stall = StallEntry;
  BootServices_.Hdr.CRC32 = Crc32(&BootServices_, sizeof(BootServices_));
  RuntimeServices_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  RuntimeServices_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
}

Firmware::~Firmware() { gActiveFirmware = Previous_; }

Firmware &Firmware::Active() { return *gActiveFirmware; }

EFI_HANDLE Firmware::NewHandle() { return &Handles_.emplace_back(); }

EFI_HANDLE Firmware::LoadImage() {
  EFI_HANDLE Image = NewHandle();
  EFI_LOADED_IMAGE_PROTOCOL &Record = LoadedImages_.emplace_back();
  Record.Revision = 0x1000;
  Record.SystemTable = &SystemTable_;
  Install(&Image, kLoadedImageProtocolGuid, &Record);
  return Image;
}

EFI_LOADED_IMAGE_PROTOCOL *Firmware::LoadedImage(EFI_HANDLE Image) {
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(InterfaceOn(Image, kLoadedImageProtocolGuid));
}

Firmware::HANDLE_RECORD *Firmware::Find(EFI_HANDLE Handle) const {
  for (const HANDLE_RECORD &Record : Handles_) {
    if (&Record == Handle) {
      return const_cast<HANDLE_RECORD *>(&Record);
    }
  }
  return nullptr;
}

EFI_STATUS Firmware::Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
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

void Firmware::FailNext(Service Which, EFI_STATUS Status) { Failures_.push_back({Which, Status}); }

std::optional<EFI_STATUS> Firmware::TakeFailure(Service Which) {
  auto Pending = std::find_if(Failures_.begin(), Failures_.end(), [&](const auto &F) { return F.first == Which; });
  if (Pending == Failures_.end()) {
    return std::nullopt;
  }
  EFI_STATUS Status = Pending->second;
  Failures_.erase(Pending);
  return Status;
}

EFI_STATUS Firmware::Record(Service Which, const EFI_GUID *Protocol, EFI_STATUS Result) {
  Calls_.push_back({Which, Protocol != nullptr ? *Protocol : kNoGuid, Result});
  return Result;
}

std::size_t Firmware::CallCount(Service Which) const {
  return static_cast<std::size_t>(
      std::count_if(Calls_.begin(), Calls_.end(), [&](const Call &Entry) { return Entry.service == Which; }));
}

EFI_STATUS Firmware::DoLocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  if (auto Failure = TakeFailure(Service::LocateProtocol)) {
    return Record(Service::LocateProtocol, Protocol, *Failure);
  }
  if (Protocol == nullptr || Interface == nullptr) {
    return Record(Service::LocateProtocol, Protocol, EFI_INVALID_PARAMETER);
  }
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
  if (Protocol == nullptr || Interface == nullptr || Find(Handle) == nullptr) {
    return Record(Service::HandleProtocol, Protocol, EFI_INVALID_PARAMETER);
  }
  *Interface = InterfaceOn(Handle, *Protocol);
  return Record(Service::HandleProtocol, Protocol, *Interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED);
}

EFI_STATUS Firmware::DoInstallMultiple(EFI_HANDLE *Handle, VA_LIST Pairs) {
  std::vector<HANDLE_RECORD::ENTRY> Requested;
  for (;;) {
    EFI_GUID *Protocol = VA_ARG(Pairs, EFI_GUID *);
    if (Protocol == nullptr) {
      break;
    }
    Requested.push_back({*Protocol, VA_ARG(Pairs, VOID *)});
  }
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
      TargetRecord->Protocols.resize(Before);
      return Record(Service::InstallMultipleProtocolInterfaces, First, Status);
    }
  }
  *Handle = Target;
  return Record(Service::InstallMultipleProtocolInterfaces, First, EFI_SUCCESS);
}

void Firmware::AddConfigurationTable(const EFI_GUID &Guid, VOID *Table) {
  ConfigurationTables_.push_back({Guid, Table});
  SystemTable_.NumberOfTableEntries = ConfigurationTables_.size();
  SystemTable_.ConfigurationTable = ConfigurationTables_.data();
}

void Firmware::PAGE_DELETER::operator()(void *Pages) const { std::free(Pages); }

EFI_STATUS Firmware::DoAllocatePages(EFI_ALLOCATE_TYPE Type, UINTN MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS *Memory) {
  if (auto Failure = TakeFailure(Service::AllocatePages)) {
    return Record(Service::AllocatePages, nullptr, *Failure);
  }
  if (Type != AllocateAnyPages || Memory == nullptr || Pages == 0) {
    return Record(Service::AllocatePages, nullptr, EFI_INVALID_PARAMETER);
  }
  void *Block = std::aligned_alloc(EFI_PAGE_SIZE, Pages * EFI_PAGE_SIZE);
  if (Block == nullptr) {
    return Record(Service::AllocatePages, nullptr, EFI_OUT_OF_RESOURCES);
  }
  std::memset(Block, 0, Pages * EFI_PAGE_SIZE);
  PageMemory_.emplace_back(Block);
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
  PageAllocations_.push_back({*Memory, Pages, MemoryType, false});
  ChangeMemoryMap();
  return Record(Service::AllocatePages, nullptr, EFI_SUCCESS);
}

EFI_STATUS Firmware::DoFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  for (PAGES &Allocation : PageAllocations_) {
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
  if (BootServicesEnded_ || MapKey != MapKey_) {
    return Record(Service::ExitBootServices, nullptr, EFI_INVALID_PARAMETER);
  }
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
  *Image = LoadImage();
  IMAGE_ENTRY Entry = [](EFI_HANDLE) -> EFI_STATUS { return EFI_SUCCESS; };
  if (!QueuedImages_.empty()) {
    Entry = std::move(QueuedImages_.front());
    QueuedImages_.pop_front();
  }
  ImageEntries_.emplace_back(*Image, std::move(Entry));
  return Record(Service::LoadImage, nullptr, EFI_SUCCESS);
}

EFI_STATUS Firmware::DoStartImage(EFI_HANDLE Image) {
  if (auto Failure = TakeFailure(Service::StartImage)) {
    return Record(Service::StartImage, nullptr, *Failure);
  }
  for (auto &[Handle, Entry] : ImageEntries_) {
    if (Handle == Image) {
      // A copy: the entry may load and start more images, which moves the list.
      IMAGE_ENTRY Run = Entry;
      return Record(Service::StartImage, nullptr, Run(Image));
    }
  }
  return Record(Service::StartImage, nullptr, EFI_INVALID_PARAMETER);
}

EFI_TPL Firmware::DoRaiseTpl(EFI_TPL NewTpl) {
  EFI_TPL Old = Tpl_;
  Tpl_ = NewTpl;
  return Old;
}

VOID Firmware::DoRestoreTpl(EFI_TPL OldTpl) { Tpl_ = OldTpl; }

VOID Firmware::DoStall(UINTN Microseconds) {
  Board::Active().AdvanceTimeStampCounter(Microseconds * TicksPerMicrosecond_);
}

}  // namespace Sim
