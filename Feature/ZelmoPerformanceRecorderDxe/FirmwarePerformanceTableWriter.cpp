#include "FirmwarePerformanceTableWriter.h"

#include <ZelmoSampledImageRange.h>

static constexpr UINT64 kNanosecondsPerSecond = 1000000000ULL;

UINT64 FbptTicksToNanoseconds(UINT64 Ticks, UINT64 Frequency) {
  if (Frequency == 0) {
    return 0;
  }
  // The remainder is below Frequency, so its product with 10^9 stays below 2^64 up to 18 GHz.
  return (Ticks / Frequency) * kNanosecondsPerSecond + ((Ticks % Frequency) * kNanosecondsPerSecond) / Frequency;
}

static VOID SetHeader(EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER &Header, UINT16 Type, UINT8 Length, UINT8 Revision) {
  Header.Type = Type;
  Header.Length = Length;
  Header.Revision = Revision;
}

// The last byte stays NUL whatever the log holds, so that no reader runs past the field.
static VOID CopyText(CHAR8 (&Target)[ZELMO_FPDT_TEXT_SIZE], CONST CHAR8 (&Source)[PERFORMANCE_STRING_SIZE]) {
  static_assert(ZELMO_FPDT_TEXT_SIZE == PERFORMANCE_STRING_SIZE, "the log's text fits as stored");
  for (UINTN Index = 0; Index < ZELMO_FPDT_TEXT_SIZE - 1; Index++) {
    Target[Index] = Source[Index];
  }
  Target[ZELMO_FPDT_TEXT_SIZE - 1] = '\0';
}

// The sampler's record and its images' after the log, at Offset; answers the offset past them.
// The images' counts are kept in their records as the samples are charged, since nothing may be
// allocated now; an image without samples keeps its record with 0, so that nothing is ever
// written past the table's length.
EFI_STATUS FbptTakeSampled(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *Sampler, FBPT_SAMPLED *Sampled) {
  if (Sampler == NULL || Sampled == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Sampled = {};
  EFI_STATUS Status = Sampler->GetStatistics(Sampler, &Sampled->Statistics);
  if (!EFI_ERROR(Status)) {
    Status = Sampler->GetSamples(Sampler, &Sampled->Samples, &Sampled->SampleCount);
  }
  if (!EFI_ERROR(Status)) {
    Status = Sampler->GetImages(Sampler, &Sampled->Images, &Sampled->ImageCount);
  }
  Sampled->SampleCount = Sampled->Samples != NULL ? Sampled->SampleCount : 0;
  Sampled->ImageCount = Sampled->Images != NULL ? Sampled->ImageCount : 0;
  return Status;
}

static UINTN WriteSampled(UINT8 *Bytes, UINTN Offset, UINTN Size, CONST FBPT_SAMPLED *Sampled) {
  if (Sampled == NULL || Size - Offset < sizeof(ZELMO_FPDT_SAMPLER_RECORD)) {
    return Offset;
  }
  CONST ZELMO_SAMPLER_STATISTICS &Statistics = Sampled->Statistics;
  CONST ZELMO_SAMPLE *Samples = Sampled->Samples;
  CONST ZELMO_SAMPLED_IMAGE *Images = Sampled->Images;
  CONST UINTN SampleCount = Samples != NULL ? Sampled->SampleCount : 0;
  CONST UINTN ImageCount = Images != NULL ? Sampled->ImageCount : 0;
  auto *Record = reinterpret_cast<ZELMO_FPDT_SAMPLER_RECORD *>(Bytes + Offset);
  auto *Written = reinterpret_cast<ZELMO_FPDT_SAMPLED_IMAGE_RECORD *>(Bytes + Offset + sizeof(*Record));
  CONST UINTN Room = (Size - Offset - sizeof(*Record)) / sizeof(ZELMO_FPDT_SAMPLED_IMAGE_RECORD);
  CONST UINTN Kept = ImageCount < Room ? ImageCount : Room;
  for (UINTN Index = 0; Index < Kept; Index++) {
    ZELMO_FPDT_SAMPLED_IMAGE_RECORD &Image = Written[Index];
    SetHeader(Image.Header, ZELMO_FPDT_RECORD_TYPE_SAMPLED_IMAGE, sizeof(Image),
              ZELMO_FPDT_SAMPLED_IMAGE_RECORD_REVISION);
    Image.Reserved = 0;
    Image.Samples = 0;
    Image.ImageBase = Images[Index].ImageBase;
    Image.ImageSize = Images[Index].ImageSize;
    CopyText(Image.Name, Images[Index].Name);
  }
  UINT64 Outside = 0;
  UINT64 NotInTable = 0;
  for (UINTN Index = 0; Index < SampleCount; Index++) {
    CONST UINTN Image = ZelmoSampledImageOf(Images, ImageCount, Samples[Index].Rip, Samples[Index].TimeStamp);
    if (Image == ImageCount) {
      Outside++;
    } else if (Image < Kept) {
      Written[Image].Samples++;
    } else {
      NotInTable++;
    }
  }
  SetHeader(Record->Header, ZELMO_FPDT_RECORD_TYPE_SAMPLER, sizeof(*Record), ZELMO_FPDT_SAMPLER_RECORD_REVISION);
  Record->Source = static_cast<UINT32>(Statistics.Source);
  Record->RateHz = Statistics.RateHz;
  Record->PeriodTicks = Statistics.PeriodTicks;
  Record->Samples = SampleCount;
  Record->Dropped = Statistics.Dropped;
  Record->Late = Statistics.Late;
  Record->Outside = Outside;
  Record->NotInTable = NotInTable;
  Record->ImagesInTable = Kept;
  Record->Doubled = Statistics.Doubled;
  Record->Vector = Statistics.Vector;
  Record->Capacity = Statistics.Capacity;
  return Offset + sizeof(*Record) + Kept * sizeof(ZELMO_FPDT_SAMPLED_IMAGE_RECORD);
}

UINT32 FbptWrite(VOID *Table, UINTN Size, CONST FBPT_CONTENT *Content) {
  if (Table == NULL || Content == NULL || Size < kFbptFixedSize) {
    return 0;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(Table);
  auto *Header = reinterpret_cast<EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE_HEADER *>(Bytes);
  auto *Basic = reinterpret_cast<EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD *>(Bytes + sizeof(*Header));
  auto *Summary = reinterpret_cast<ZELMO_FPDT_SUMMARY_RECORD *>(Bytes + sizeof(*Header) + sizeof(*Basic));
  CONST UINT64 Frequency = Content->CounterFrequency;

  SetHeader(Basic->Header, EFI_ACPI_FPDT_RUNTIME_RECORD_TYPE_FIRMWARE_BASIC_BOOT, sizeof(*Basic),
            EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD_REVISION);
  Basic->Reserved = 0;
  Basic->ResetEnd = FbptTicksToNanoseconds(Content->Basic.ResetEnd, Frequency);
  Basic->OsLoaderLoadImageStart = FbptTicksToNanoseconds(Content->Basic.OsLoaderLoadImageStart, Frequency);
  Basic->OsLoaderStartImageStart = FbptTicksToNanoseconds(Content->Basic.OsLoaderStartImageStart, Frequency);
  Basic->ExitBootServicesEntry = FbptTicksToNanoseconds(Content->Basic.ExitBootServicesEntry, Frequency);
  Basic->ExitBootServicesExit = FbptTicksToNanoseconds(Content->Basic.ExitBootServicesExit, Frequency);

  UINTN Offset = kFbptFixedSize;
  UINT64 Written = 0;
  CONST GAUGE_DATA_ENTRY_EX *Entry = NULL;
  BOOLEAN Ended = FALSE;
  UINT16 Kind = 0;
  for (UINTN Key = 0; Content->ReadRecord != NULL && Size - Offset >= sizeof(ZELMO_FPDT_LOG_RECORD) &&
                      Content->ReadRecord(Key, &Entry, &Ended, &Kind) && Entry != NULL;
       Key++) {
    auto *Record = reinterpret_cast<ZELMO_FPDT_LOG_RECORD *>(Bytes + Offset);
    SetHeader(Record->Header, ZELMO_FPDT_RECORD_TYPE_LOG, sizeof(*Record), ZELMO_FPDT_LOG_RECORD_REVISION);
    Record->Kind = Kind;
    Record->Flags = Ended ? ZELMO_FPDT_LOG_RECORD_ENDED : 0;
    Record->Handle = Entry->Handle;
    Record->Start = FbptTicksToNanoseconds(Entry->StartTimeStamp, Frequency);
    Record->End = Ended ? FbptTicksToNanoseconds(Entry->EndTimeStamp, Frequency) : 0;
    Record->StartTicks = Entry->StartTimeStamp;
    Record->EndTicks = Ended ? Entry->EndTimeStamp : 0;
    Record->Identifier = Entry->Identifier;
    Record->Reserved = 0;
    CopyText(Record->Token, Entry->Token);
    CopyText(Record->Module, Entry->Module);
    Offset += sizeof(*Record);
    Written++;
  }

  Offset = WriteSampled(Bytes, Offset, Size, Content->Sampled);

  SetHeader(Summary->Header, ZELMO_FPDT_RECORD_TYPE_SUMMARY, sizeof(*Summary), ZELMO_FPDT_SUMMARY_RECORD_REVISION);
  Summary->FrequencySource = Content->FrequencySource;
  Summary->Producer = ZELMO_BOOT_PERFORMANCE_LOG_GUID;
  Summary->CounterFrequency = Frequency;
  Summary->Capacity = Content->Capacity;
  Summary->RecordsInLog = Content->RecordsInLog;
  Summary->RecordsInTable = Written;
  Summary->DroppedMarks = Content->DroppedMarks;
  Summary->UnmatchedEnds = Content->UnmatchedEnds;

  // The length last: an OS never sees it cover a record that is not complete.
  Header->Signature = EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE_SIGNATURE;
  Header->Length = static_cast<UINT32>(Offset);
  return static_cast<UINT32>(Offset);
}

UINT8 AcpiChecksum(CONST VOID *Table, UINTN Length, UINTN ChecksumOffset) {
  CONST UINT8 *Bytes = static_cast<CONST UINT8 *>(Table);
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Index != ChecksumOffset) {
      Sum = static_cast<UINT8>(Sum + Bytes[Index]);
    }
  }
  return static_cast<UINT8>(0x100 - Sum);
}

VOID FpdtWrite(EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE *Fpdt, UINT64 FbptAddress) {
  static constexpr UINT8 kOemId[6] = {'Z', 'E', 'L', 'M', 'O', ' '};
  EFI_ACPI_DESCRIPTION_HEADER &Header = Fpdt->Header;
  Header.Signature = EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE_SIGNATURE;
  Header.Length = sizeof(*Fpdt);
  Header.Revision = EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE_REVISION;
  Header.Checksum = 0;
  for (UINTN Index = 0; Index < sizeof(kOemId); Index++) {
    Header.OemId[Index] = kOemId[Index];
  }
  Header.OemTableId = 0x524543524F4D4C5AULL;  // "ZLMORCER" read as bytes: the recorder
  Header.OemRevision = 1;
  Header.CreatorId = EFI_ACPI_SIGNATURE_32('Z', 'L', 'M', 'O');
  Header.CreatorRevision = 1;
  SetHeader(Fpdt->BootPointer.Header, EFI_ACPI_FPDT_RECORD_TYPE_FIRMWARE_BASIC_BOOT_POINTER, sizeof(Fpdt->BootPointer),
            EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_POINTER_RECORD_REVISION);
  Fpdt->BootPointer.Reserved = 0;
  Fpdt->BootPointer.BootPerformanceTablePointer = FbptAddress;
  Header.Checksum = AcpiChecksum(Fpdt, sizeof(*Fpdt), UEFI_OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Checksum));
}
