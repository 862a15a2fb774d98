// zelmo-fwimage's reader over any bytes: no crash, no read out of bounds, and bounded time,
// decompression bombs and deep nesting included (the limits below: 8 MiB unpacked for the whole
// input, 8 levels of encapsulation). Where an input reads without a fault and is small, it is
// edited as the commands edit it, by the input's size: a driver inserted first or last, or one of
// its files removed (taking any volume it holds along). The written image must then pass verify,
// and a removed file must be gone from every volume.
#include <optional>
#include <vector>

#include "FuzzInput.h"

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
    std::vector<FI::Guid> Names;
    for (const FI::Volume *V : FI::AllVolumes(Target)) {
      for (const FI::File &F : V->Files) {
        Names.push_back(F.Name);
      }
    }
    std::optional<FI::Guid> Removed;
    try {
      if (Size % 4 < 2 || Names.empty()) {
        FI::Driver Added{"Added.efi",
                         {FirmwareImageFixture::NumberedGuid(0xEE), "Added", "1.0", {}},
                         FirmwareImageFixture::MinimalPe()};
        FI::InsertDrivers(Target, {Added}, Size % 4 == 0);
      } else {
        Removed = Names[Size / 4 % Names.size()];
        FI::RemoveFiles(Target, {*Removed});
      }
      const FI::Image Again = FI::ReadImage(FI::WriteImage(Target), Bounds);
      Fuzz::Require(Again.Faults.empty(), "the written image passes verify",
                    Again.Faults.empty() ? "" : Again.Faults.front());
      // The pad file that holds a volume's extended header stays where the header points.
      for (const FI::Volume *V : FI::AllVolumes(Again)) {
        for (const FI::File &F : V->Files) {
          Fuzz::Require(!Removed || !(F.Name == *Removed) || F.Type == static_cast<std::uint8_t>(FI::FileType::Pad),
                        "a removed file is gone", FI::FormatGuid(F.Name));
        }
      }
    } catch (const FI::Error &) {
      // Refused (no DXE volume, no room, a section that would move, a GUID only the pad holding
      // a volume's extended header bears): a documented outcome.
    }
  } catch (const FI::Error &) {
    // Not readable: a documented outcome.
  }
  return 0;
}
