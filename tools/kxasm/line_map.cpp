/*
 * Writes and reads the text that ties code offsets to source lines, and derives the path of the
 * file for it. ParseLineMap stops at the first bad line, empties its output and names that line in
 * the error.
 */
#include "assembler.h"
#include "text_pieces.h"

namespace kxasm {

using detail::IsDecimalInteger;
using detail::Number;
using detail::ParseInteger;

std::string LineMapText(std::string_view file, const Result& result) {
  std::string out = "# kxasm line map\n";
  for (const LineEntry& e : result.lineMap)
    out += std::to_string(e.offset) + " " + std::string(file) + ":" + std::to_string(e.line) + "\n";
  return out;
}

bool ParseLineMap(std::string_view text, std::vector<MapLine>* out, std::string* error) {
  out->clear();
  kxtext::Pieces lines(text, '\n');
  for (std::string_view line; lines.NextLine(&line);) {
    int lineNo = lines.Count();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(lineNo) + ": " + why;
      out->clear();
      return false;
    };
    if (lineNo == 1) {
      if (line != "# kxasm line map") return fail("not a kxasm line map (no '# kxasm line map' first)");
      continue;
    }
    // '#' lines after the head belong to other readers (the compiler's variables and
    // functions), so one map file serves the runner and a debugger alike.
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    size_t colon = line.rfind(':');
    if (space == std::string_view::npos || colon == std::string_view::npos || colon < space)
      return fail("expected 'OFFSET FILE:LINE'");
    int64_t offset, source;
    // IsDecimalInteger comes first because ParseInteger alone would accept hex.
    if (!IsDecimalInteger(line.substr(0, space)) || ParseInteger(line.substr(0, space), &offset) != Number::kOk ||
        offset < 0 || offset > UINT32_MAX)
      return fail("bad offset");
    if (!IsDecimalInteger(line.substr(colon + 1)) || ParseInteger(line.substr(colon + 1), &source) != Number::kOk ||
        source < 1 || source > 0x7FFFFFFF)
      return fail("bad line number");
    // An equal offset is refused too, so each offset has one entry.
    if (!out->empty() && out->back().offset >= offset) return fail("offsets must ascend");
    out->push_back({static_cast<uint32_t>(offset), std::string(line.substr(space + 1, colon - space - 1)),
                    static_cast<int>(source)});
  }
  // The head is tested inside the loop, which text without any line never enters.
  if (lines.Count() == 0) {
    *error = "line 1: not a kxasm line map (empty)";
    return false;
  }
  return true;
}

std::string MapPathFor(const std::string& outputPath) {
  size_t slash = outputPath.find_last_of("/\\");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  // "out/a.kx" gives "out/a.map", and "a.bin" gives "a.bin.map". The size test keeps size() - 3
  // from wrapping on a short path.
  if (outputPath.size() >= start + 3 && outputPath.compare(outputPath.size() - 3, 3, ".kx") == 0)
    return outputPath.substr(0, outputPath.size() - 3) + ".map";
  return outputPath + ".map";
}

}  // namespace kxasm
