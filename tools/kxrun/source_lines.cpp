/*
 * Copies each entry of the assembler's line map, in order, into a SourceLine.
 */
#include "source_lines.h"

namespace kxrun {

std::vector<SourceLine> SourceLinesOf(const kxasm::Result& assembled) {
  std::vector<SourceLine> lines;
  for (const kxasm::LineEntry& e : assembled.lineMap) lines.push_back({e.offset, e.line, {}});
  return lines;
}

}  // namespace kxrun
