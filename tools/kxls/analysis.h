// What the server asks of one analysed document, whatever its language. Each kind of
// document (.kxs, .fxt, and later others) is one DocumentKind with an analyser of
// its own; the server holds one Analysis per open document, made afresh from the
// whole text on every change, and converts places to the protocol's units itself.
// Every place here is in bytes (text_position.h).
#pragma once

#include <functional>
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

enum class CompletionKind { kCommand, kOpcodeName, kLabel, kKeyword, kFunction, kVariable, kConstant };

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

enum class SymbolKind { kLabel, kOpcodeName, kTextKey, kFunction, kNative, kGlobal, kConstant };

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

// A place in the document itself (path empty) or in another file, by its path as
// NormalPath gives it.
struct Location {
  std::string path;
  ByteRange range;
  friend bool operator==(const Location&, const Location&) = default;
};

struct RenameEdits {
  std::string error;  // empty when the edits can be made
  std::vector<ByteRange> ranges;  // every place the name stands, to get the new one
  std::vector<Location> elsewhere;  // the same in the files the document reads
};

// What a document may see beyond its own text.
struct Workspace {
  std::string path;    // the document's own file (NormalPath); empty when it is none
  std::string kitDir;  // the kit's folder, where the game descriptions of the kit lie
  // Another file's text: the editor's buffer where it is open, else the disk's.
  std::function<bool(const std::string& path, std::string* text)> read;
};

// A path with '/' for '\\' and without "." or "dir/.." steps, so that two spellings of
// one file compare equal.
std::string NormalPath(std::string_view path);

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
    return {"nothing to rename here", {}, {}};
  }
  virtual std::optional<Signature> SignatureHelp(BytePos) const { return std::nullopt; }

  // Across files. A kind that reads no other file answers from its own places.
  // FilesRead: the paths it read or looked for, whose change in the editor changes it.
  virtual std::vector<std::string> FilesRead() const { return {}; }
  virtual std::optional<Location> DefinitionAnywhere(BytePos at) const {
    std::optional<ByteRange> r = Definition(at);
    return r ? std::optional<Location>(Location{{}, *r}) : std::nullopt;
  }
  virtual std::vector<Location> ReferencesAnywhere(BytePos at, bool withDefinition) const {
    std::vector<Location> out;
    for (const ByteRange& r : References(at, withDefinition)) out.push_back({{}, r});
    return out;
  }
  // Every place in this document and the files it reads of the name declared at
  // `declaration` (a path always given), for a name declared in another document.
  virtual std::vector<Location> UsesOf(const Location& /*declaration*/, bool /*withDefinition*/) const { return {}; }
};

struct DocumentKind {
  const char* name;    // as diagnostics name their source
  const char* suffix;  // of the file names it claims: ".kxs"
  const char* languageId;
  // `text` and `lines` outlive the analysis.
  std::unique_ptr<Analysis> (*analyse)(std::string_view text, const LineIndex& lines, const Workspace& workspace);
};

// The kind that claims a document, by its file name's suffix first (an editor may
// not know the language yet), then by the language the client names; null for none.
const DocumentKind* KindOf(std::string_view uri, std::string_view languageId);

std::unique_ptr<Analysis> AnalyseKxs(std::string_view text, const LineIndex& lines, const Workspace& = {});
std::unique_ptr<Analysis> AnalyseFxt(std::string_view text, const LineIndex& lines, const Workspace& = {});
std::unique_ptr<Analysis> AnalyseKrs(std::string_view text, const LineIndex& lines, const Workspace& workspace);
std::unique_ptr<Analysis> AnalyseKxh(std::string_view text, const LineIndex& lines, const Workspace& workspace);

}  // namespace kxls
