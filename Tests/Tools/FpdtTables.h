// The FPDT and the FBPT as the recorder hands them to the OS, laid out byte by byte at the offsets
// ACPI gives them, for the tests of the tools that read them back.
#ifndef TESTS_TOOLS_FPDT_TABLES_H_
#define TESTS_TOOLS_FPDT_TABLES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace FpdtTables {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes &Target, std::size_t Offset, std::uint64_t Value, std::size_t Size) {
  for (std::size_t Index = 0; Index < Size; Index++) {
    Target[Offset + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
  }
}

inline Bytes Header(std::uint16_t Type, std::size_t Length, std::uint8_t Revision) {
  Bytes Record(Length, 0);
  Put(Record, 0, Type, 2);
  Record[2] = static_cast<std::uint8_t>(Length);
  Record[3] = Revision;
  return Record;
}

// The summary's counter, 2 GHz: two ticks a ns, so that the records' ticks and ns say the same.
constexpr std::uint64_t kTicksPerNanosecond = 2;
constexpr std::uint64_t kCounterHz = kTicksPerNanosecond * 1000000000ULL;

// The FBPT the recorder writes, built here from the record layouts' documentation.
struct FBPT {
  Bytes Table = {'F', 'B', 'P', 'T', 0, 0, 0, 0};

  FBPT &Add(const Bytes &Record) {
    Table.insert(Table.end(), Record.begin(), Record.end());
    return *this;
  }
  FBPT &Basic(std::uint64_t Reset, std::uint64_t Load, std::uint64_t Start, std::uint64_t Entry, std::uint64_t Exit) {
    Bytes Record = Header(2, 48, 2);
    Put(Record, 8, Reset, 8);
    Put(Record, 16, Load, 8);
    Put(Record, 24, Start, 8);
    Put(Record, 32, Entry, 8);
    Put(Record, 40, Exit, 8);
    return Add(Record);
  }
  FBPT &Summary(std::uint64_t InTable, bool Ours = true) {
    Bytes Record = Header(0x3A00, 72, 1);
    const std::uint8_t Producer[16] = {0x3C, 0x0D, 0x1E, 0x5B, 0x4A, 0x8F, 0x61, 0x4E,
                                       0x9A, 0x27, 0x3C, 0x51, 0xD8, 0x0E, 0x6B, 0x94};
    std::memcpy(Record.data() + 8, Producer, 16);
    Record[8] ^= Ours ? 0 : 0xFF;
    Put(Record, 24, kCounterHz, 8);
    Put(Record, 32, 512, 8);
    Put(Record, 40, InTable, 8);
    Put(Record, 48, InTable, 8);
    Put(Record, 56, 1, 8);
    Put(Record, 64, 2, 8);
    return Add(Record);
  }
  FBPT &Log(const char *Token, const char *Module, std::uint64_t Start, std::uint64_t End, bool Ended,
            std::uint16_t Kind = 0) {
    Bytes Record = Header(0x3A01, 120, 1);
    Put(Record, 4, Kind, 2);
    Put(Record, 6, Ended ? 1 : 0, 2);
    Put(Record, 8, 0xE5E9A18, 8);
    Put(Record, 16, Start, 8);
    Put(Record, 24, End, 8);
    std::memcpy(Record.data() + 40, Token, std::strlen(Token));
    std::memcpy(Record.data() + 72, Module, std::strlen(Module));
    Put(Record, 104, Start * kTicksPerNanosecond, 8);
    Put(Record, 112, End * kTicksPerNanosecond, 8);
    return Add(Record);
  }
  // The sampler's counts, for Images sampled image records to follow; its samples are the
  // images' and Outside, so that the reader finds the counts agree.
  FBPT &Sampler(std::uint32_t Source, std::uint64_t PeriodTicks, std::uint64_t Samples, std::uint64_t Outside,
                std::uint64_t Images) {
    Bytes Record = Header(0x3A02, 96, 1);
    Put(Record, 4, Source, 4);
    Put(Record, 8, 1000, 8);
    Put(Record, 16, PeriodTicks, 8);
    Put(Record, 24, Samples, 8);
    Put(Record, 32, 3, 8);
    Put(Record, 40, 4, 8);
    Put(Record, 48, Outside, 8);
    Put(Record, 64, Images, 8);
    Put(Record, 88, 4096, 8);
    return Add(Record);
  }
  FBPT &SampledImage(const std::string &Name, std::uint64_t Samples, std::uint64_t Base = 0x7E000000) {
    Bytes Record = Header(0x3A03, 64, 1);
    Put(Record, 8, Samples, 8);
    Put(Record, 16, Base, 8);
    Put(Record, 24, 0x10000, 8);
    std::memcpy(Record.data() + 32, Name.data(), Name.size());
    return Add(Record);
  }
  Bytes Done(std::int64_t LengthChange = 0) {
    Put(Table, 4, static_cast<std::uint64_t>(static_cast<std::int64_t>(Table.size()) + LengthChange), 4);
    return Table;
  }
};

// The sample client's four regions, as the recorder hands them over, and room for more: Records
// is what the summary counts, so that a caller adds Records - 4 of its own before Done.
inline FBPT SampleTable(std::uint64_t Records = 4) {
  FBPT Table;
  Table.Basic(1000000000, 6000000000, 6100000000, 6500000000, 6500100000)
      .Summary(Records)
      .Log("SampleWork", "ZelmoSampleClient", 5000000000, 5035561000, true)
      .Log("Stage5ms", "ZelmoSampleClient", 5000146000, 5005342000, true)
      .Log("Stage10ms", "ZelmoSampleClient", 5005507000, 5015505000, true)
      .Log("Stage20ms", "ZelmoSampleClient", 5015511000, 5035504000, true);
  return Table;
}
inline Bytes SampleFbpt() { return SampleTable().Done(); }

constexpr std::uint64_t kFbptAddress = 0x7000;

inline Bytes Fpdt(std::uint64_t FbptAddress = kFbptAddress, std::size_t PointerLength = 16) {
  Bytes Table(36, 0);
  std::memcpy(Table.data(), "FPDT", 4);
  Table[8] = 1;
  Bytes Pointer = Header(0, PointerLength, 1);
  if (PointerLength >= 16) {
    Put(Pointer, 8, FbptAddress, 8);
  }
  Table.insert(Table.end(), Pointer.begin(), Pointer.end());
  Put(Table, 4, Table.size(), 4);
  return Table;
}

inline std::string AsText(const Bytes &Value) { return std::string(Value.begin(), Value.end()); }

// "Physical memory" with the FBPT at its address.
inline std::string Memory(const Bytes &Fbpt) {
  std::string Text(kFbptAddress, '\0');
  return Text + AsText(Fbpt);
}

}  // namespace FpdtTables

#endif  // TESTS_TOOLS_FPDT_TABLES_H_
