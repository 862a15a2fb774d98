// A ZELMO_PERFORMANCE_SAMPLER_PROTOCOL that answers what a test gives it: the statistics, the
// samples and the images, through the protocol's own members, as the recorder's sampler would.
// Refuse makes every member answer EFI_DEVICE_ERROR.
#ifndef TESTS_SUPPORT_FAKE_SAMPLER_H_
#define TESTS_SUPPORT_FAKE_SAMPLER_H_

#include <Protocol/ZelmoPerformanceSampler.h>

#include <cstring>
#include <vector>

struct FakeSampler {
  // The protocol first in a plain record of its own, so that This leads back to the fake.
  struct INSTANCE {
    ZELMO_PERFORMANCE_SAMPLER_PROTOCOL Protocol;
    FakeSampler *Owner;
  };
  INSTANCE Instance{{ZELMO_PERFORMANCE_SAMPLER_PROTOCOL_REVISION, GetStatistics, GetSamples, GetImages}, this};
  ZELMO_PERFORMANCE_SAMPLER_PROTOCOL &Protocol = Instance.Protocol;
  ZELMO_SAMPLER_STATISTICS Statistics{};
  std::vector<ZELMO_SAMPLE> Samples;
  std::vector<ZELMO_SAMPLED_IMAGE> Images;
  bool Refuse = false;

  FakeSampler() {
    Statistics.Source = ZELMO_SAMPLER_SOURCE_HPET;
    Statistics.RateHz = 10000;
    Statistics.Vector = 0xD7;
    Statistics.Capacity = 65536;
  }
  FakeSampler(const FakeSampler &) = delete;
  FakeSampler &operator=(const FakeSampler &) = delete;

  void AddImage(const char *Name, UINT64 Base, UINT64 Size, UINT64 Load = 0, UINT64 Unload = 0, UINTN Handle = 0) {
    ZELMO_SAMPLED_IMAGE Image{};
    Image.ImageBase = Base;
    Image.ImageSize = Size;
    Image.LoadTimeStamp = Load;
    Image.UnloadTimeStamp = Unload;
    Image.ImageHandle = reinterpret_cast<EFI_HANDLE>(Handle);
    std::strncpy(Image.Name, Name, sizeof(Image.Name) - 1);
    Images.push_back(Image);
  }
  // Count samples at Rip, one a period from TimeStamp on.
  void AddSamples(UINT64 Rip, UINTN Count, UINT64 TimeStamp = 1, UINT64 Period = 1) {
    for (UINTN Index = 0; Index < Count; Index++) {
      Samples.push_back({Rip, TimeStamp + Index * Period});
    }
    Statistics.Count = Samples.size();
  }

 private:
  static FakeSampler &Of(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *This) {
    return *reinterpret_cast<INSTANCE *>(This)->Owner;
  }

  static EFI_STATUS EFIAPI GetStatistics(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *This,
                                         ZELMO_SAMPLER_STATISTICS *Statistics) {
    if (Of(This).Refuse) {
      return EFI_DEVICE_ERROR;
    }
    *Statistics = Of(This).Statistics;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetSamples(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *This, CONST ZELMO_SAMPLE **Samples,
                                      UINTN *Count) {
    if (Of(This).Refuse) {
      return EFI_DEVICE_ERROR;
    }
    *Samples = Of(This).Samples.data();
    *Count = Of(This).Samples.size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetImages(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *This, CONST ZELMO_SAMPLED_IMAGE **Images,
                                     UINTN *Count) {
    if (Of(This).Refuse) {
      return EFI_DEVICE_ERROR;
    }
    *Images = Of(This).Images.data();
    *Count = Of(This).Images.size();
    return EFI_SUCCESS;
  }
};

#endif  // TESTS_SUPPORT_FAKE_SAMPLER_H_
