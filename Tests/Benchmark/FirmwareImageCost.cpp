// The wall time of zelmo-fwimage's insert into a firmware image against its two big parts: one
// decompression and one recompression of the LZMA section that holds the DXE volume, with the
// properties the image uses. Printed for run-benchmarks.sh; the best of a few runs of each.
//   ZelmoFirmwareImageCost IMAGE DRIVER.efi...
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Tools/ZelmoFirmwareImage/Commands.h"
#include "Tools/ZelmoFirmwareImage/Lzma.h"

namespace {

namespace FI = ZelmoFirmwareImage;

template <typename WORK>
double BestMilliseconds(unsigned Runs, WORK Work) {
  double Best = 1e30;
  for (unsigned Run = 0; Run < Runs; Run++) {
    const auto Start = std::chrono::steady_clock::now();
    Work();
    const std::chrono::duration<double, std::milli> Took = std::chrono::steady_clock::now() - Start;
    Best = std::min(Best, Took.count());
  }
  return Best;
}

// The LZMA section of the volume that holds the DXE volume.
const FI::Section *DxeLzmaSection(const FI::Image &Target) {
  for (const FI::Volume *V : FI::AllVolumes(Target)) {
    for (const FI::File &F : V->Files) {
      for (const FI::Section &S : F.Sections) {
        if (!S.IsLzma) {
          continue;
        }
        for (const FI::Section &Child : S.Children) {
          for (const FI::Volume &Nested : Child.Volumes) {
            for (const FI::File &G : Nested.Files) {
              if (G.Type == 0x05) {
                return &S;
              }
            }
          }
        }
      }
    }
  }
  return nullptr;
}

}  // namespace

int main(int Count, char **Values) {
  if (Count < 3) {
    std::fprintf(stderr, "usage: %s IMAGE DRIVER.efi...\n", Values[0]);
    return 2;
  }
  const std::string Image = Values[1];
  const FI::Image Target = FI::ReadImage(FI::ReadFileBytes(Image));
  const FI::Section *Lzma = DxeLzmaSection(Target);
  if (Lzma == nullptr) {
    std::fprintf(stderr, "%s: no LZMA section holds a DXE volume\n", Image.c_str());
    return 2;
  }
  const std::uint8_t *Packed = Lzma->Raw.data() + Lzma->DataOffset;
  const std::size_t PackedSize = Lzma->Raw.size() - Lzma->DataOffset;
  FI::Bytes Unpacked;
  std::string Why;
  const double Decompress =
      BestMilliseconds(3, [&] { FI::LzmaDecode(Packed, PackedSize, std::uint64_t{1} << 30, Unpacked, Why); });
  std::size_t Repacked = 0;
  const double Recompress = BestMilliseconds(2, [&] { Repacked = FI::LzmaEncode(Unpacked, Lzma->Lzma).size(); });

  // Copies of the drivers with sidecars of their own, in a folder of their own.
  const std::filesystem::path Work = std::filesystem::temp_directory_path() / "zelmo-fwimage-cost";
  std::filesystem::create_directories(Work);
  std::vector<std::string> Arguments = {"insert", Image, "--output", (Work / "rebuilt.fd").string(), "--first"};
  for (int Index = 2; Index < Count; Index++) {
    const std::filesystem::path Copy = Work / std::filesystem::path(Values[Index]).filename();
    std::filesystem::copy_file(Values[Index], Copy, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(std::filesystem::path(Copy).replace_extension(".ffsinfo"))
        << "guid = 8C4F6A1E-1234-4CDE-9ABC-0123456789" << std::hex << (0xA0 + Index)
        << "\nname = " << Copy.stem().string() << "\nversion = 1.0\n";
    Arguments.push_back(Copy.string());
  }
  int Status = 0;
  std::ostringstream Out, Err;
  const double Insert = BestMilliseconds(2, [&] { Status = FI::RunTool(Arguments, Out, Err); });
  std::filesystem::remove_all(Work);
  if (Status != 0) {
    std::fprintf(stderr, "insert failed: %s", Err.str().c_str());
    return 1;
  }
  std::printf("packed-bytes %zu\nunpacked-bytes %zu\nrepacked-bytes %zu\n", PackedSize, Unpacked.size(), Repacked);
  std::printf("decompress-ms %.0f\nrecompress-ms %.0f\ninsert-ms %.0f\n", Decompress, Recompress, Insert);
  std::printf("insert-over-both %.3f\n", Insert / (Decompress + Recompress));
  return 0;
}
