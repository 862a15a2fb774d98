// zelmo-fwimage: see Commands.h and docs/firmware-image.md.
#include <iostream>

#include "Commands.h"

int main(int Count, char **Values) {
  std::vector<std::string> Arguments(Values + 1, Values + Count);
  return ZelmoFirmwareImage::RunTool(Arguments, std::cout, std::cerr);
}
