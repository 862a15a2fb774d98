// Writes an FPDT and a "physical memory" file holding the FBPT it points to, as the recorder
// hands them to Linux, for the tests that run zelmo-boot as a program among real parts: the
// sample client's four regions, and one whose module holds the bytes a label must escape.
//   write-fpdt-fixture FOLDER   writes FOLDER/FPDT and FOLDER/mem
#include "FpdtTables.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int Count, char **Values) {
  using namespace FpdtTables;
  if (Count != 2) {
    std::fprintf(stderr, "usage: write-fpdt-fixture FOLDER\n");
    return 2;
  }
  // The sampler's lines beside the regions, one image named as hostilely as the module.
  const Bytes Fbpt = SampleTable(5)
                         .Log("Hostile", "M\"\\\n\xE9", 5040000000, 5040250000, true)
                         .Sampler(2, 200000, 13, 1, 2)
                         .SampledImage("DxeCore", 8)
                         .SampledImage("I\"\\\n\xE9", 4)
                         .Done();
  const std::string Folder = Values[1];
  std::ofstream(Folder + "/FPDT", std::ios::binary) << AsText(Fpdt());
  std::ofstream Memory(Folder + "/mem", std::ios::binary);
  Memory << FpdtTables::Memory(Fbpt);
  return Memory.good() ? 0 : 1;
}
