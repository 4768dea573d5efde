// The .fxt document kind. The lines are cut by the library's own splitter
// (text/text_lines.h), so the editor sees exactly the keys and texts the game will;
// the warnings are about what that cutting does silently: a key cut to 7 characters,
// a line that adds nothing, a line read in pieces, a key given twice, bytes after a
// Ctrl-Z. A file that starts with the UTF-8 byte-order mark is read from the byte
// after it, as the library reads it (as UTF-8): the mark is no part of the first key.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "analysis.h"
#include "text/text_lines.h"

namespace kxls {

namespace {

// Keys keep this many characters (docs/text-files.md).
constexpr size_t kKeyChars = 7;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool CutsLine(char c) { return c == ';' || c == '\r' || c == '\n' || c == '\0'; }

// A key as the table compares it: its first 7 bytes, A to Z folded to a to z.
std::string Stored(std::string_view key) {
  std::string out(key.substr(0, kKeyChars));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Shown in a message: printable ASCII as it is, anything else as \xNN.
std::string Shown(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "'";
  for (char ch : s.substr(0, 40)) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + (s.size() > 40 ? "...'" : "'");
}

class FxtAnalysis final : public Analysis {
 public:
  FxtAnalysis(std::string_view text, const LineIndex& lines) : text_(text), lines_(lines) { Scan(); }
  std::vector<Diagnostic> Diagnostics() const override { return diagnostics_; }
  std::vector<Symbol> Symbols() const override { return symbols_; }

 private:
  void Scan();
  void Entry(const krix::TextLine& line);
  void LinesWithoutSeparator(size_t from, size_t to);
  ByteRange RangeAt(size_t from, size_t to) const { return {lines_.PlaceOf(from), lines_.PlaceOf(to)}; }
  void Warn(size_t from, size_t to, std::string message) {
    diagnostics_.push_back({RangeAt(from, to), Severity::kWarning, std::move(message)});
  }

  std::string_view text_;
  const LineIndex& lines_;
  std::vector<Diagnostic> diagnostics_;
  std::vector<Symbol> symbols_;
  std::unordered_map<std::string, int> firstLine_;  // stored key -> 1-based line
};

void FxtAnalysis::Scan() {
  const size_t begin = text_.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
  size_t end = std::min(text_.find('\x1A'), text_.size());
  if (end < text_.size() &&
      std::any_of(text_.begin() + static_cast<std::ptrdiff_t>(end) + 1, text_.end(), [](char c) { return !IsBlank(c) && c != '\x1A'; }))
    Warn(end, end + 1, "a Ctrl-Z byte (0x1A) ends the file here: nothing after it is read");
  for (size_t start = begin; start < end;) {
    size_t eol = std::min(text_.find('\n', start), end);
    size_t length = eol - start - (eol > start && text_[eol - 1] == '\r' ? 1 : 0);
    if (length > krix::kTextLineBytes)
      Warn(start + krix::kTextLineBytes, start + length,
           "this line is longer than " + std::to_string(krix::kTextLineBytes) +
               " bytes: from here on it is read as a line of its own");
    start = eol + 1;
  }

  // The splitter reads a few bytes past the end of what it splits.
  std::string bytes(text_.substr(begin));
  bytes.append(krix::kTextLineSlack, '\0');
  krix::TextLineSplitter splitter(bytes.data(), text_.size() - begin);
  krix::TextLine line;
  size_t gap = begin;
  while (splitter.Next(&line, 1, std::numeric_limits<size_t>::max()) == 1) {
    line.start += begin;
    line.separator += begin;
    line.end += begin;
    LinesWithoutSeparator(gap, line.start);
    Entry(line);
    gap = std::max<size_t>(gap, splitter.Position() + begin);
  }
  LinesWithoutSeparator(gap, end);
}

void FxtAnalysis::Entry(const krix::TextLine& line) {
  std::string_view key = text_.substr(line.start, line.separator - line.start);
  std::string_view value = text_.substr(line.separator + 1, line.end - line.separator - 1);
  int lineNo = lines_.PlaceOf(line.start).line + 1;
  if (key.empty())
    Warn(line.start, line.separator + 1,
         "the line starts with a space or tab: its text goes under an empty key, which only an empty lookup finds");
  std::string stored = Stored(key);
  if (key.size() > kKeyChars)
    Warn(line.start, line.separator,
         "key " + Shown(key) + " is stored as " + Shown(key.substr(0, kKeyChars)) + ": keys keep their first " +
             std::to_string(kKeyChars) + " characters, and a lookup of the whole key finds nothing");
  auto [first, fresh] = firstLine_.try_emplace(stored, lineNo);
  if (!fresh && !key.empty())
    Warn(line.start, line.separator,
         "key " + Shown(key) + " is given again (line " + std::to_string(first->second) + " has it" +
             (key.size() > kKeyChars ? ", cut to " + Shown(key.substr(0, kKeyChars)) : std::string()) +
             "): this line, read later, wins");
  std::string detail(value.substr(0, 60));
  if (!detail.empty() && detail.back() == '\r') detail.pop_back();
  BytePos a = lines_.PlaceOf(line.start);
  symbols_.push_back({std::string(key), detail, SymbolKind::kTextKey,
                      {a, {a.line, static_cast<int>(lines_.Line(a.line).size())}}, RangeAt(line.start, line.separator)});
}

// Between two entries stand only lines that add nothing; those with anything but a
// comment on them are worth a word. A stretch that starts inside a line is the rest of
// a line read in pieces, which has its own warning.
void FxtAnalysis::LinesWithoutSeparator(size_t from, size_t to) {
  if (from > 0 && from < to && text_[from - 1] != '\n') from = std::min(text_.find('\n', from), to);
  for (size_t start = from; start < to;) {
    size_t eol = std::min(text_.find('\n', start), to);
    size_t cut = start;
    while (cut < eol && !CutsLine(text_[cut])) ++cut;
    std::string_view content = text_.substr(start, cut - start);
    if (!content.empty() && content.find_first_of(" \t") == std::string_view::npos)
      Warn(start, cut,
           Shown(content) + " stands alone on its line and adds nothing: put a space or tab between a key and its "
                            "text");
    start = eol + 1;
  }
}

}  // namespace

std::unique_ptr<Analysis> AnalyseFxt(std::string_view text, const LineIndex& lines, const Workspace&) {
  return std::make_unique<FxtAnalysis>(text, lines);
}

}  // namespace kxls
