// zelmo-fwimage's reader over any bytes: no crash, no read out of bounds, and bounded time,
// decompression bombs and deep nesting included (the limits below: 8 MiB unpacked for the whole
// input, 8 levels of encapsulation). Where an input reads without a fault and is small, a driver
// is inserted and the written image must read without a fault again.
#include <cstdio>
#include <cstdlib>

#include "Tools/ZelmoFirmwareImage/Commands.h"
#include "Tests/Tools/FirmwareImageFixture.h"

namespace FI = ZelmoFirmwareImage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const FI::Limits Bounds{std::uint64_t{8} << 20, 8};
  try {
    FI::Image Target = FI::ReadImage(FI::Bytes(Data, Data + Size), Bounds);
    const std::string Table = FI::ListTable(Target);
    const std::string Json = FI::ListJson(Target, "input");
    if (!Target.Faults.empty() || Target.UnpackedBytes > (std::uint64_t{1} << 20)) {
      return 0;
    }
    FI::Driver Added{
        "Added.efi", {FirmwareImageFixture::NumberedGuid(0xEE), "Added", "1.0", {}}, FirmwareImageFixture::MinimalPe()};
    try {
      FI::InsertDrivers(Target, {Added}, Size % 2 == 0);
      const FI::Image Again = FI::ReadImage(FI::WriteImage(Target), Bounds);
      if (!Again.Faults.empty()) {
        std::fprintf(stderr, "property broken: the written image reads with a fault: %s\n",
                     Again.Faults.front().c_str());
        std::abort();
      }
    } catch (const FI::Error &) {
      // Refused (no DXE volume, no room, a section that would move): a documented outcome.
    }
  } catch (const FI::Error &) {
    // Not readable: a documented outcome.
  }
  return 0;
}
