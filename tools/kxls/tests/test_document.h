// A document for the analysers' tests, written with the cursor as '|'.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "analysis.h"

namespace kxls {

struct TestDocument {
  using Analyser = std::unique_ptr<Analysis> (*)(std::string_view, const LineIndex&, const Workspace&);
  TestDocument(std::string_view marked, Analyser analyse, const Workspace& workspace = {})
      : text(Unmarked(marked)),
        lines(text),
        analysis(analyse(text, lines, workspace)),
        cursor(lines.PlaceOf(marked.find('|'))) {}
  const Analysis* operator->() const { return analysis.get(); }
  std::string_view Text(const ByteRange& r) const {
    return std::string_view(text).substr(lines.Offset(r.start), lines.Offset(r.end) - lines.Offset(r.start));
  }

  std::string text;
  LineIndex lines;
  std::unique_ptr<Analysis> analysis;
  BytePos cursor;  // the end of the text when no '|' was written

 private:
  static std::string Unmarked(std::string_view marked) {
    std::string s(marked);
    if (size_t bar = s.find('|'); bar != std::string::npos) s.erase(bar, 1);
    return s;
  }
};

}  // namespace kxls
