// The ranges the sampler's reader charges samples to: every image's base and size with the times it
// held them, the images loaded before the recorder among them, and the end of each that unloads.
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ZelmoPerformanceSampler.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverBoot.h"
#include "Feature/ZelmoPerformanceRecorderDxe/ImageRanges.h"
#include "FreshRecorder.h"
#include "PcdFixture.h"
#include "Simulator/LegacyBoards.h"

namespace {

const EFI_GUID kSamplerGuid = {0x3C7A51E2, 0x86D4, 0x4F0B, {0xA1, 0x5E, 0x27, 0xC9, 0x40, 0x6B, 0xD3, 0x18}};

class ImageRanges : public FreshRecorder<::testing::Test> {
 protected:
  void Load() {
    ASSERT_EQ(LoadDriver(Host), EFI_SUCCESS);
    Protocol = static_cast<ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *>(
        Host.InterfaceOn(Host.HandlesWith(kSamplerGuid).at(0), kSamplerGuid));
  }

  // An image at Base of Size bytes, named by its file path; an application's code is loader code.
  EFI_HANDLE LoadAt(UINTN Base, UINT64 Size, const std::u16string &Name, bool Application = false) {
    std::u16string Text = u"\\" + Name + u".efi";
    std::vector<std::uint8_t> &Path = Paths.emplace_back();
    const std::size_t Length = 4 + 2 * (Text.size() + 1);
    Path = {0x04, 0x04, static_cast<std::uint8_t>(Length), static_cast<std::uint8_t>(Length >> 8)};
    for (char16_t Character : Text) {
      Path.push_back(static_cast<std::uint8_t>(Character));
      Path.push_back(static_cast<std::uint8_t>(Character >> 8));
    }
    Path.insert(Path.end(), {0, 0, 0x7F, 0xFF, 4, 0});
    EFI_LOADED_IMAGE_PROTOCOL Fields{};
    Fields.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    Fields.ImageBase = reinterpret_cast<VOID *>(Base);
    Fields.ImageSize = Size;
    Fields.ImageCodeType = Application ? 1 : 3;  // loader code, or boot-services code
    return Host.LoadImage(Fields);
  }

  std::vector<ZELMO_SAMPLED_IMAGE> Images() {
    const ZELMO_SAMPLED_IMAGE *Table = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(Protocol->GetImages(Protocol, &Table, &Count), EFI_SUCCESS);
    return {Table, Table + Count};
  }

  FreshBoot Boot;
  PcdGuard Values;
  Sim::Q35Board Board;
  Sim::Firmware Host;
  ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *Protocol = nullptr;
  std::vector<std::vector<std::uint8_t>> Paths;
};

TEST_F(ImageRanges, KeepsEveryImageWithTheTimesItHeldItsRange) {
  const EFI_HANDLE Core = LoadAt(0x7E000000, 0x40000, u"DxeCore");
  Load();
  const EFI_HANDLE Driver = LoadAt(0x7D000000, 0x3000, u"Driver");
  const EFI_HANDLE Application = LoadAt(0x7C000000, 0x2000, u"Application", true);
  Host.SetImageEntry(Application, [&](UINTN *, CHAR16 **) {
    Host.Unload(Application);  // the firmware frees an application once its entry returns
    return EFI_SUCCESS;
  });
  const EFI_HANDLE Failing = LoadAt(0x7B000000, 0x2000, u"Failing");
  Host.SetImageEntry(Failing, [&](UINTN *, CHAR16 **) {
    Host.Unload(Failing);  // and a driver whose entry fails
    return EFI_DEVICE_ERROR;
  });
  ASSERT_EQ(gBS->StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->StartImage(Application, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->StartImage(Failing, nullptr, nullptr), EFI_DEVICE_ERROR);
  ASSERT_EQ(gBS->UnloadImage(Driver), EFI_SUCCESS);
  // A later image at the driver's old address is an image of its own.
  const EFI_HANDLE Later = LoadAt(0x7D000000, 0x1000, u"Later");
  EXPECT_EQ(gBS->UnloadImage(reinterpret_cast<EFI_HANDLE>(0x1234)), EFI_INVALID_PARAMETER);

  const std::vector<ZELMO_SAMPLED_IMAGE> Found = Images();
  ASSERT_GE(Found.size(), 6u);
  // The recorder's own image comes first after the images before it; find each by its handle.
  auto Of = [&](EFI_HANDLE Handle) {
    for (const auto &Image : Found) {
      if (Image.ImageHandle == Handle) {
        return Image;
      }
    }
    ADD_FAILURE() << "no range for a handle";
    return ZELMO_SAMPLED_IMAGE{};
  };
  const ZELMO_SAMPLED_IMAGE CoreRange = Of(Core);
  EXPECT_EQ(CoreRange.ImageBase, 0x7E000000u);
  EXPECT_EQ(CoreRange.ImageSize, 0x40000u);
  EXPECT_EQ(CoreRange.LoadTimeStamp, 0u) << "loaded before the recorder";
  EXPECT_EQ(CoreRange.UnloadTimeStamp, 0u);
  EXPECT_STREQ(CoreRange.Name, "DxeCore");

  const ZELMO_SAMPLED_IMAGE DriverRange = Of(Driver);
  EXPECT_EQ(DriverRange.ImageBase, 0x7D000000u);
  EXPECT_NE(DriverRange.LoadTimeStamp, 0u);
  EXPECT_GT(DriverRange.UnloadTimeStamp, DriverRange.LoadTimeStamp) << "UnloadImage ends it";
  EXPECT_STREQ(DriverRange.Name, "Driver");

  const ZELMO_SAMPLED_IMAGE ApplicationRange = Of(Application);
  EXPECT_GT(ApplicationRange.UnloadTimeStamp, ApplicationRange.LoadTimeStamp) << "freed as StartImage returned";
  const ZELMO_SAMPLED_IMAGE FailingRange = Of(Failing);
  EXPECT_GT(FailingRange.UnloadTimeStamp, FailingRange.LoadTimeStamp) << "freed as its start failed";

  const ZELMO_SAMPLED_IMAGE LaterRange = Of(Later);
  EXPECT_EQ(LaterRange.ImageBase, DriverRange.ImageBase);
  EXPECT_GT(LaterRange.LoadTimeStamp, DriverRange.UnloadTimeStamp) << "never blamed for the driver's time";
  EXPECT_EQ(LaterRange.UnloadTimeStamp, 0u);
}

TEST_F(ImageRanges, AFullTableKeepsWhatItHasAndCountsTheRest) {
  gPcd.PcdPerformanceSamplerImageCapacity = 2;
  Load();  // the recorder's own image is the first
  const EFI_HANDLE Kept = LoadAt(0x1000000, 0x1000, u"Kept");
  LoadAt(0x2000000, 0x1000, u"Dropped");
  const std::vector<ZELMO_SAMPLED_IMAGE> Found = Images();
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Found[1].ImageHandle, Kept);
  EXPECT_EQ(ImageRangesDropped(), 1u);
}

}  // namespace
