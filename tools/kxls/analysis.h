// What the server asks of one analysed document, whatever its language. Each kind of
// document (.kxs, .fxt, and later others) is one DocumentKind with an analyser of
// its own; the server holds one Analysis per open document, made afresh from the
// whole text on every change, and converts places to the protocol's units itself.
// Every place here is in bytes (text_position.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_position.h"

namespace kxls {

enum class Severity { kError = 1, kWarning = 2, kInformation = 3, kHint = 4 };

struct Diagnostic {
  ByteRange range;
  Severity severity;
  std::string message;
};

struct HoverText {
  ByteRange range;       // what the text is about
  std::string markdown;
};

enum class CompletionKind { kCommand, kOpcodeName, kLabel, kKeyword };

struct Completion {
  std::string label;
  CompletionKind kind;
  std::string detail;
  std::string documentation;  // markdown; may be empty
  std::string newText;        // replaces `replace`
  ByteRange replace;          // what is already typed of it, up to the cursor
};

struct Signature {
  std::string label;
  std::vector<std::pair<int, int>> parameters;  // [start, end) in the label, in bytes
  int active = 0;                                // index into parameters
  std::string documentation;
};

enum class SymbolKind { kLabel, kOpcodeName, kTextKey };

struct Symbol {
  std::string name;
  std::string detail;
  SymbolKind kind;
  ByteRange range;      // the whole line
  ByteRange selection;  // the name
};

// The name under the cursor that can be renamed, as it stands there.
struct RenameTarget {
  ByteRange range;
  std::string name;
};

struct RenameEdits {
  std::string error;  // empty when the edits can be made
  std::vector<ByteRange> ranges;  // every place the name stands, to get the new one
};

class Analysis {
 public:
  virtual ~Analysis() = default;
  virtual std::vector<Diagnostic> Diagnostics() const = 0;
  virtual std::vector<Symbol> Symbols() const { return {}; }
  virtual std::optional<HoverText> Hover(BytePos) const { return std::nullopt; }
  virtual std::vector<Completion> Complete(BytePos) const { return {}; }
  virtual std::optional<ByteRange> Definition(BytePos) const { return std::nullopt; }
  virtual std::vector<ByteRange> References(BytePos, bool /*withDefinition*/) const { return {}; }
  virtual std::optional<RenameTarget> PrepareRename(BytePos) const { return std::nullopt; }
  virtual RenameEdits Rename(BytePos, std::string_view newName) const {
    (void)newName;
    return {"nothing to rename here", {}};
  }
  virtual std::optional<Signature> SignatureHelp(BytePos) const { return std::nullopt; }
};

struct DocumentKind {
  const char* name;    // as diagnostics name their source
  const char* suffix;  // of the file names it claims: ".kxs"
  const char* languageId;
  // `text` and `lines` outlive the analysis.
  std::unique_ptr<Analysis> (*analyse)(std::string_view text, const LineIndex& lines);
};

// The kind that claims a document, by its file name's suffix first (an editor may
// not know the language yet), then by the language the client names; null for none.
const DocumentKind* KindOf(std::string_view uri, std::string_view languageId);

std::unique_ptr<Analysis> AnalyseKxs(std::string_view text, const LineIndex& lines);
std::unique_ptr<Analysis> AnalyseFxt(std::string_view text, const LineIndex& lines);

}  // namespace kxls
