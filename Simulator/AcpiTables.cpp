/*
 * Builds ACPI tables in host memory and links them as firmware does: the RSDP points to an XSDT,
 * whose 64-bit entries point to the tables. The constructor works from the bottom up, because each
 * level stores the address of the one below it. Install copies a caller's table, appends it and
 * rebuilds the XSDT, so stored addresses have to survive that growth.
 */
#include "AcpiTables.h"

#include <cstring>

namespace Sim {

namespace {

const EFI_GUID kAcpi20TableGuid = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
const EFI_GUID kAcpiTableProtocolGuid = {0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};

// The ACPI header: signature at 0, length at 4, checksum at 9; the XSDT's entries from 36.
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kLengthOffset = 4;
constexpr std::size_t kChecksumOffset = 9;

void Put32(std::vector<std::uint8_t> &Bytes, std::size_t Offset, std::uint32_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));
}
void Put64(std::vector<std::uint8_t> &Bytes, std::size_t Offset, std::uint64_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));
}

// The old checksum is cleared first so that it cannot enter the sum. If the other bytes add up to
// 0x1F0, Sum is 0xF0 and the byte becomes 0x10; a Sum of 0 gives 0x100, which the cast turns into
// 0.
void FixChecksum(std::vector<std::uint8_t> &Bytes, std::size_t Length, std::size_t Offset) {
  Bytes[Offset] = 0;
  std::uint8_t Sum = 0;
  for (std::size_t Index = 0; Index < Length; Index++) {
    Sum = static_cast<std::uint8_t>(Sum + Bytes[Index]);
  }
  Bytes[Offset] = static_cast<std::uint8_t>(0x100 - Sum);
}

// The cast holds only while Protocol stays the first member of PROTOCOL_RECORD.
EFI_STATUS EFIAPI InstallEntry(EFI_ACPI_TABLE_PROTOCOL *This, VOID *Buffer, UINTN Size, UINTN *Key) {
  return reinterpret_cast<AcpiTables::PROTOCOL_RECORD *>(This)->Owner->Install(Buffer, Size, Key);
}

EFI_STATUS EFIAPI UninstallEntry(EFI_ACPI_TABLE_PROTOCOL *, UINTN) { return EFI_UNSUPPORTED; }

}  // namespace

// The writes reach byte 15, so Length must be at least 16, and Signature needs four readable
// characters.
std::vector<std::uint8_t> AcpiTable(const char *Signature, std::size_t Length) {
  std::vector<std::uint8_t> Bytes(Length, 0);
  std::memcpy(Bytes.data(), Signature, 4);
  Put32(Bytes, kLengthOffset, static_cast<std::uint32_t>(Length));
  Bytes[8] = 1;
  std::memcpy(Bytes.data() + 10, "BOCHS ", 6);
  FixChecksum(Bytes, Length, kChecksumOffset);
  return Bytes;
}

bool AcpiChecksumValid(const std::uint8_t *Bytes, std::size_t Length) {
  std::uint8_t Sum = 0;
  for (std::size_t Index = 0; Index < Length; Index++) {
    Sum = static_cast<std::uint8_t>(Sum + Bytes[Index]);
  }
  return Sum == 0;
}

AcpiTables::AcpiTables(Firmware &Host, Options Given) : Host_(Host) {
  for (const std::string &Signature : Given.Signatures) {
    AddTable(AcpiTable(Signature.c_str(), Signature == "FPDT" ? 52 : 64), false);
  }
  RebuildXsdt();
  // The RSDP: "RSD PTR ", revision 2, length 36, the XSDT's address at 24, both checksums.
  Rsdp_.assign(36, 0);
  std::memcpy(Rsdp_.data(), "RSD PTR ", 8);
  std::memcpy(Rsdp_.data() + 9, "BOCHS ", 6);
  Rsdp_[15] = 2;
  Put32(Rsdp_, 20, 36);
  Put64(Rsdp_, 24, reinterpret_cast<std::uint64_t>(Xsdt_.data()));
  // The first checksum covers 20 bytes and lies inside the 36 that the second covers, so it has to
  // be made first.
  FixChecksum(Rsdp_, 20, 8);
  FixChecksum(Rsdp_, 36, 32);
  if (Given.ConfigurationTable) {
    Host_.AddConfigurationTable(kAcpi20TableGuid, Rsdp_.data());
  }
  Protocol_ = {{InstallEntry, UninstallEntry}, this};
  if (Given.Protocol) {
    EFI_HANDLE Handle = nullptr;
    Host_.Install(&Handle, kAcpiTableProtocolGuid, &Protocol_);
  }
}

AcpiTables::~AcpiTables() = default;

void AcpiTables::AddTable(std::vector<std::uint8_t> Bytes, bool Installed) {
  // A deque does not move its elements when it grows at the end, so the table addresses in the
  // XSDT stay good.
  Tables_.push_back({std::move(Bytes), Installed});
}

// Rebuilt in place: the RSDP keeps pointing to the same storage, which is reserved up front.
void AcpiTables::RebuildXsdt() {
  // Room for 64 entries, 36 + 8 * 64 = 548 bytes. The address held by the RSDP depends on the XSDT
  // staying within that.
  if (Xsdt_.capacity() < kHeaderSize + 8 * 64) {
    Xsdt_.reserve(kHeaderSize + 8 * 64);
  }
  const std::size_t Length = kHeaderSize + 8 * Tables_.size();
  Xsdt_.assign(Length, 0);
  std::memcpy(Xsdt_.data(), "XSDT", 4);
  Put32(Xsdt_, kLengthOffset, static_cast<std::uint32_t>(Length));
  Xsdt_[8] = 1;
  std::size_t Offset = kHeaderSize;
  for (const Table &Entry : Tables_) {
    Put64(Xsdt_, Offset, reinterpret_cast<std::uint64_t>(Entry.Bytes.data()));
    Offset += 8;
  }
  FixChecksum(Xsdt_, Length, kChecksumOffset);
}

EFI_STATUS AcpiTables::Install(VOID *Buffer, UINTN Size, UINTN *Key) {
  InstallCalls_++;
  // A planned failure is used up by one call and comes before the argument checks; the call is
  // counted either way.
  if (NextInstallFailure_ != EFI_SUCCESS) {
    EFI_STATUS Status = NextInstallFailure_;
    NextInstallFailure_ = EFI_SUCCESS;
    return Status;
  }
  if (Buffer == nullptr || Key == nullptr || Size < kHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  std::uint32_t Length = 0;
  std::memcpy(&Length, static_cast<std::uint8_t *>(Buffer) + kLengthOffset, sizeof(Length));
  if (Length != Size) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = static_cast<const std::uint8_t *>(Buffer);
  // Appended last, so the key below is the table's one-based position: after the five default
  // tables, the first install gets 6.
  AddTable(std::vector<std::uint8_t>(Bytes, Bytes + Size), true);
  RebuildXsdt();
  Host_.ChangeMemoryMap();  // the copy lives in memory the firmware allocated for it
  *Key = Tables_.size();
  return EFI_SUCCESS;
}

std::vector<const AcpiTables::Table *> AcpiTables::WithSignature(const char *Signature) const {
  std::vector<const Table *> Found;
  for (const Table &Entry : Tables_) {
    if (std::memcmp(Entry.Bytes.data(), Signature, 4) == 0) {
      Found.push_back(&Entry);
    }
  }
  return Found;
}

}  // namespace Sim
