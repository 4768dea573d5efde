/*
 * Prints each source line beside the offset and hex bytes of the code it produced. Source lines
 * and line map are walked together in one pass, so the entries must ascend by line with at most
 * one per line: an entry that is passed over holds up those after it.
 */
#include "assembler.h"

namespace kxasm {

std::string Listing(std::string_view source, const Result& result) {
  static const char kHex[] = "0123456789ABCDEF";
  if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
  std::string out;
  size_t entry = 0;
  int lineNo = 0;
  size_t pos = 0;
  while (pos <= source.size()) {
    size_t eol = source.find('\n', pos);
    if (eol == std::string_view::npos) eol = source.size();
    std::string_view text = source.substr(pos, eol - pos);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    ++lineNo;
    pos = eol + 1;
    if (pos > source.size() && text.empty()) break;  // the end of the last line
    size_t from = 0, to = 0;
    bool has = entry < result.lineMap.size() && result.lineMap[entry].line == lineNo;
    if (has) {
      from = result.lineMap[entry].offset;
      // A line's code runs up to the next entry's offset, or to the end of the code.
      to = entry + 1 < result.lineMap.size() ? result.lineMap[entry + 1].offset : result.code.size();
      ++entry;
    }
    // Rows of at most 8 bytes; the source text stands on the first.
    size_t at = from;
    // Runs at least once, so that a line without code is still printed, with a blank offset.
    do {
      std::string cell;
      if (has) {
        for (int shift = 20; shift >= 0; shift -= 4) cell += kHex[(at >> shift) & 15];
      } else {
        cell = "      ";
      }
      std::string bytes;
      for (size_t k = at; k < to && k < at + 8 && k < result.code.size(); ++k) {
        bytes += kHex[result.code[k] >> 4];
        bytes += kHex[result.code[k] & 15];
        bytes += ' ';
      }
      // Eight bytes at three characters each; padding keeps the source column aligned.
      bytes.resize(24, ' ');
      out += cell + "  " + bytes + (at == from ? std::string(text) : std::string()) + "\n";
      at += 8;
    } while (has && at < to);
  }
  return out;
}

}  // namespace kxasm
