#include "Firmware.h"

#include <algorithm>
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

EFI_STATUS EFIAPI StallEntry(UINTN Microseconds) { return Firmware::Active().DoStall(Microseconds); }

const EFI_GUID kNoGuid{};
const EFI_GUID kLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
}  // namespace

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
  BootServices_.Stall = StallEntry;
  RuntimeServices_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  RuntimeServices_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
}

Firmware::~Firmware() { gActiveFirmware = Previous_; }

Firmware &Firmware::Active() { return *gActiveFirmware; }

EFI_STATUS Firmware::DoStall(UINTN Microseconds) {
  if (StallObserver_) {
    StallObserver_(Microseconds);
  }
  return EFI_SUCCESS;
}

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

}  // namespace Sim
