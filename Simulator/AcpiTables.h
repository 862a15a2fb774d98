// A model of the firmware's ACPI tables: the RSDP under the ACPI 2.0 configuration-table GUID, an
// XSDT, the tables it lists, and EFI_ACPI_TABLE_PROTOCOL, which copies a table and links it.
// The layouts are written here from the ACPI specification, apart from the code under test.
#ifndef SIMULATOR_ACPI_TABLES_H_
#define SIMULATOR_ACPI_TABLES_H_

#include <Uefi.h>
#include <Protocol/AcpiTable.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Firmware.h"

namespace Sim {

class AcpiTables {
 public:
  struct Options {
    bool Protocol = true;            // install EFI_ACPI_TABLE_PROTOCOL
    bool ConfigurationTable = true;  // publish the RSDP in the system table
    std::vector<std::string> Signatures = {"FACP", "APIC", "HPET", "MCFG", "WAET"};  // tables already there
  };
  AcpiTables(Firmware &Host, Options Given);
  explicit AcpiTables(Firmware &Host) : AcpiTables(Host, Options{}) {}
  ~AcpiTables();
  AcpiTables(const AcpiTables &) = delete;
  AcpiTables &operator=(const AcpiTables &) = delete;

  // A table as the firmware holds it: its bytes, at a stable address the XSDT points to.
  struct Table {
    std::vector<std::uint8_t> Bytes;
    bool Installed;  // through the protocol, not there from the start
  };
  const std::deque<Table> &Tables() const { return Tables_; }
  // The tables the XSDT lists now with the signature, in its order.
  std::vector<const Table *> WithSignature(const char *Signature) const;
  std::size_t InstallCalls() const { return InstallCalls_; }
  // The next InstallAcpiTable answers Status and installs nothing.
  void FailNextInstall(EFI_STATUS Status) { NextInstallFailure_ = Status; }

  EFI_STATUS Install(VOID *Buffer, UINTN Size, UINTN *Key);

  // The protocol as callers see it, then the model it belongs to: This leads back to the model.
  struct PROTOCOL_RECORD {
    EFI_ACPI_TABLE_PROTOCOL Protocol;
    AcpiTables *Owner;
  };

 private:
  void AddTable(std::vector<std::uint8_t> Bytes, bool Installed);
  void RebuildXsdt();

  Firmware &Host_;
  PROTOCOL_RECORD Protocol_{};
  std::vector<std::uint8_t> Rsdp_;
  std::vector<std::uint8_t> Xsdt_;
  std::deque<Table> Tables_;
  std::size_t InstallCalls_ = 0;
  EFI_STATUS NextInstallFailure_ = EFI_SUCCESS;
};

// A table of Length bytes with the signature, the ACPI header filled and the checksum made.
std::vector<std::uint8_t> AcpiTable(const char *Signature, std::size_t Length);
// Bytes sum to 0 modulo 256.
bool AcpiChecksumValid(const std::uint8_t *Bytes, std::size_t Length);

}  // namespace Sim

#endif  // SIMULATOR_ACPI_TABLES_H_
