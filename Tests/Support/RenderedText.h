// What a report renderer writes to its sink, as a string.
#ifndef TESTS_SUPPORT_RENDERED_TEXT_H_
#define TESTS_SUPPORT_RENDERED_TEXT_H_

#include "ZelmoReportLib/ReportText.h"

#include <string>

// Render is called with a REPORT_SINK that appends to the string returned.
template <typename RENDER>
std::string RenderedText(RENDER Render) {
  std::string Out;
  Render(REPORT_SINK{
      [](VOID *Context, CONST CHAR8 *Text, UINTN Length) { static_cast<std::string *>(Context)->append(Text, Length); },
      &Out});
  return Out;
}

#endif  // TESTS_SUPPORT_RENDERED_TEXT_H_
