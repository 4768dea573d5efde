#include "source_lines.h"

namespace kxrun {

std::vector<SourceLine> SourceLinesOf(const kxasm::Result& assembled) {
  std::vector<SourceLine> lines;
#ifdef KXRUN_HAS_LINE_MAP
  for (const auto& e : assembled.lineMap) lines.push_back({e.offset, e.line});
#else
  (void)assembled;
#endif
  return lines;
}

}  // namespace kxrun
