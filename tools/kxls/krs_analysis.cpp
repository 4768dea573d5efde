// The .krs and .kxh document kinds: one run of the compiler's front end over the
// document and the files it includes, read through the workspace (the editor's
// buffers first), gives the messages kxc gives and the symbol table with every
// declaration and use. A game description is analysed as kxc sees it: included by a
// script, so that the rules of an included file hold for it.
#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "analysis.h"
#include "ast.h"
#include "command_docs.h"
#include "commands.h"
#include "krs.h"
#include "text_pieces.h"

namespace kxls {

// Works on text alone and never asks the disk. Each ".." removes the step kept before it, so
// "a\b/../c" gives "a/c". A ".." with nothing to remove stays in a relative path ("../x") and is
// dropped after a leading '/' ("/../x" gives "/x").
std::string NormalPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  kxtext::Pieces pieces(p, '/');
  for (std::string_view part; pieces.Next(&part);) {
    if (part.empty() || part == ".") continue;
    // A kept ".." must not be removed by the next one: "../../x" climbs two folders and has to
    // stay as it is.
    if (part == ".." && !parts.empty() && parts.back() != "..") parts.pop_back();
    else if (part != ".." || !rooted) parts.emplace_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr int kBomBytes = 3;
// The script a game description is analysed as included by: a name no file has.
constexpr std::string_view kHostName = "(kxls: a script including it).krs";

// ASCII only, so a byte of a UTF-8 sequence, the byte-order mark's included, ends a word when
// Complete walks back from the cursor.
bool IsIdent(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The slash stays on, so a file name can be appended directly: "a/b.kxh" gives "a/", and a bare
// "b.kxh" gives an empty string.
std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The parameter list of a signature the compiler wrote, "(a: int, b: out int) -> int":
// where each parameter stands in it, in bytes, and whether it is an out one.
struct ParamText {
  int start, end;
  bool out;
};
// In "(a: int, b: out int) -> int" the first parameter is [1, 7) and the second, an out one, [9,
// 19). The ends are measured against the first ')', so the result type is never read as a
// parameter. "()" and text without parentheses give an empty list.
std::vector<ParamText> ParamsIn(std::string_view signature) {
  std::vector<ParamText> out;
  size_t open = signature.find('('), close = signature.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close == open + 1) return out;
  size_t at = open + 1;
  while (at < close) {
    // After the last comma find gives npos, and min turns that into the closing parenthesis.
    size_t end = std::min(signature.find(',', at), close);
    std::string_view p = signature.substr(at, end - at);
    out.push_back({static_cast<int>(at), static_cast<int>(end), p.find(": out ") != std::string_view::npos});
    at = end + 2;  // past ", "
  }
  return out;
}

const char* KindWord(krs::Symbol::Kind k) {
  switch (k) {
    case krs::Symbol::kConst: return "Constant";
    case krs::Symbol::kGlobal: return "Global";
    case krs::Symbol::kLocal: return "Variable";
    case krs::Symbol::kParam: return "Parameter";
    case krs::Symbol::kFunction: return "Function";
    case krs::Symbol::kNative: return "Native function";
    case krs::Symbol::kOpcode: return "The game's opcode";
    case krs::Symbol::kCommand: return "KRIX's command";
  }
  return "";
}

std::string Hex(int opcode) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(opcode));
  return buffer;
}

// The constructor does all the compiling and lexing; every query afterwards only reads result_,
// tokens_ and names_. A query turns the editor's place into the compiler's with CompilerPlace,
// finds a name or an include there, and turns the answer back with Place or NameRange. Mixing the
// two kinds of place shifts results by one, and by three more bytes on the first line of a file
// with a byte-order mark.
class KrsAnalysis final : public Analysis {
 public:
  KrsAnalysis(std::string_view text, const LineIndex& lines, const Workspace& workspace, bool description);

  std::vector<Diagnostic> Diagnostics() const override;
  std::vector<Symbol> Symbols() const override;
  std::optional<HoverText> Hover(BytePos at) const override;
  std::vector<Completion> Complete(BytePos at) const override;
  std::optional<ByteRange> Definition(BytePos at) const override;
  std::vector<ByteRange> References(BytePos at, bool withDefinition) const override;
  std::optional<RenameTarget> PrepareRename(BytePos at) const override;
  RenameEdits Rename(BytePos at, std::string_view newName) const override;
  std::optional<Signature> SignatureHelp(BytePos at) const override;
  std::vector<std::string> FilesRead() const override;
  std::optional<Location> DefinitionAnywhere(BytePos at) const override;
  std::vector<Location> ReferencesAnywhere(BytePos at, bool withDefinition) const override;
  std::vector<Location> UsesOf(const Location& declaration, bool withDefinition) const override;

 private:
  // A name of the document where it is declared or used.
  struct NamePlace {
    // The index in `symbol` points into result_.symbols, so that table must not be reordered once
    // names_ is filled.
    int line, column, length;  // the compiler's: 1-based, bytes
    int symbol;
    bool declared;
  };

  BytePos Place(int file, int line, int column) const {
    bool bom = file >= 0 && static_cast<size_t>(file) < bom_.size() && bom_[file];
    return {line - 1, column - 1 + (line == 1 && bom ? kBomBytes : 0)};
  }
  std::pair<int, int> CompilerPlace(BytePos at) const {
    return {at.line + 1, at.column + 1 - (at.line == 0 && bom_[self_] ? kBomBytes : 0)};
  }
  ByteRange NameRange(const krs::Span& s, size_t length) const {
    BytePos start = Place(s.file, s.line, s.column);
    return {start, {start.line, start.column + static_cast<int>(length)}};
  }
  // An empty path means this document, the convention that Definition, References and Rename use
  // to tell their own places from those in other files. Any other span needs a file index that is
  // valid in result_.files.
  Location LocationOf(const krs::Span& s, size_t length) const {
    return {s.file == self_ ? std::string() : result_.files[s.file], NameRange(s, length)};
  }
  size_t TokenAt(int line, int column) const;  // the first token that ends after the place
  size_t QuotedLength(const krs::Span& at) const;  // of the string that starts there, quotes and all
  ByteRange Extent(const krs::Span& at) const;
  const NamePlace* NameUnder(BytePos at) const;
  const krs::IncludeInfo* IncludeUnder(BytePos at) const;
  std::vector<Location> Places(int symbol, bool withDefinition) const;
  int SymbolDeclaredAt(const Location& declaration) const;
  std::string DeclarationLine(const krs::Symbol& s) const;
  std::string About(const krs::Symbol& s) const;
  struct Scopes;
  Scopes ScopesBefore(size_t cursorToken) const;
  bool Visible(const krs::Symbol& local, const Scopes& scopes) const;

  // Held by reference, so the line index has to live as long as the analysis; the workspace below
  // is a copy.
  const LineIndex& lines_;
  Workspace workspace_;
  int self_;  // the document's index in result_.files: 0 for a script, 1 for a description
  std::vector<bool> bom_;  // per file
  std::map<std::string, std::string> texts_;  // every file read, for the lines a hover shows
  std::vector<std::string> missing_;          // every path an include was looked for at, in vain
  krs::Result result_;
  // Lexed separately from the compile, in document order, which the binary search in TokenAt
  // relies on.
  std::vector<krs::Token> tokens_;  // the document's own
  std::vector<NamePlace> names_;    // sorted by place
};

KrsAnalysis::KrsAnalysis(std::string_view text, const LineIndex& lines, const Workspace& workspace,
                         bool description)
    : lines_(lines), workspace_(workspace), self_(description ? 1 : 0) {
  // A document without a file still needs a name: a description is reached through an include of
  // its base name, and the read callback recognises it by this path.
  std::string self = workspace.path.empty() ? std::string(description ? "description.kxh" : "script.krs")
                                            : workspace.path;
  krs::Options options;
  options.kitDir = workspace.kitDir;
  // Text being typed has errors much of the time, and hover and completion still need the symbols.
  // Rename, which needs a complete list of uses, checks result_.errors itself.
  options.symbolsDespiteErrors = true;
  std::string source(text);
  // Answers the compiler's file requests and records them: what was found goes to texts_ under its
  // normal path, what was not goes once to missing_. The callback captures the constructor's
  // locals by reference, so it must not be called after the constructor returns.
  options.read = [&](const std::string& path, std::string* out) {
    std::string normal = NormalPath(path);
    bool found = false;
    // The description's text comes from the analysed buffer and not from the workspace, so that
    // the compiler's places and tokens_ describe the same bytes.
    if (description && normal == self) {
      *out = source;
      found = true;
    } else if (workspace.read) {
      found = workspace.read(normal, out);
    }
    if (found) texts_[normal] = *out;
    else if (std::find(missing_.begin(), missing_.end(), normal) == missing_.end()) missing_.push_back(normal);
    return found;
  };
  if (description) {
    // The host script is placed in the description's own folder, so including the bare file name
    // leads back to the path in `self`.
    options.path = DirOf(self) + std::string(kHostName);
    result_ = krs::Compile("include \"" + BaseOf(self) + "\"\n", options);
    if (result_.files.size() < 2) self_ = 0;  // the include came to nothing: only the host is left to show
  } else {
    options.path = self;
    result_ = krs::Compile(source, options);
  }
  // A script's text goes to the compiler directly and not through the callback, so it is added
  // here; without it the loop below would miss the script's byte-order mark.
  texts_[self] = source;
  // The compiler may spell a path differently from the callback's keys. Normalising first makes
  // the lookups in texts_ succeed and lets these paths compare equal to those of other documents.
  for (std::string& f : result_.files) f = NormalPath(f);
  for (const std::string& f : result_.files) {
    auto it = texts_.find(f);
    bom_.push_back(it != texts_.end() && it->second.substr(0, kBomBytes) == kBom);
  }
  // The compile above has already reported what is wrong in this text, so the messages of this
  // second lexing are dropped.
  std::vector<krs::Diagnostic> ignored;
  tokens_ = krs::Lex(text, self_, &ignored);
  // Turns the table, which lists places by symbol, into a list of symbols by place. Declarations
  // without a line, such as those of the built-in commands, have no place to enter; their uses
  // still do.
  for (size_t i = 0; i < result_.symbols.size(); ++i) {
    const krs::Symbol& s = result_.symbols[i];
    int length = static_cast<int>(s.name.size());
    if (s.declared.file == self_ && s.declared.line > 0)
      names_.push_back({s.declared.line, s.declared.column, length, static_cast<int>(i), true});
    for (const krs::Span& u : s.uses)
      if (u.file == self_) names_.push_back({u.line, u.column, length, static_cast<int>(i), false});
  }
  // NameUnder finds the first name of a line by binary search, which needs this order.
  std::sort(names_.begin(), names_.end(), [](const NamePlace& a, const NamePlace& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
}

// A token at column 5 with 3 characters ends before column 8: column 7 gives that token, column 8
// the next one. Past the last token the result is tokens_.size(), so callers check it before
// indexing.
size_t KrsAnalysis::TokenAt(int line, int column) const {
  auto it = std::lower_bound(tokens_.begin(), tokens_.end(), std::make_pair(line, column),
                             [](const krs::Token& t, std::pair<int, int> at) {
                               // A string token's text is held without its quotes, which take two
                               // more bytes in the document.
                               int length = static_cast<int>(t.text.size()) + (t.kind == krs::Tok::kString ? 2 : 0);
                               return t.at.line != at.first ? t.at.line < at.first : t.at.column + length <= at.second;
                             });
  return static_cast<size_t>(it - tokens_.begin());
}

// Gives 0 unless a string starts exactly there. Only tokens_ is consulted and the span's file is
// not looked at, so the span must be one in this document.
size_t KrsAnalysis::QuotedLength(const krs::Span& at) const {
  size_t i = TokenAt(at.line, at.column);
  if (i >= tokens_.size() || tokens_[i].kind != krs::Tok::kString || tokens_[i].at.line != at.line ||
      tokens_[i].at.column != at.column)
    return 0;
  return tokens_[i].text.size() + 2;
}

// A message covers the token at its place: the name, number, string or sign there.
ByteRange KrsAnalysis::Extent(const krs::Span& at) const {
  BytePos start = Place(at.file, at.line, at.column);
  // TokenAt may return a token that merely follows the place, so its start is compared before its
  // length is used.
  size_t i = TokenAt(at.line, at.column);
  if (i < tokens_.size() && tokens_[i].at.line == at.line && tokens_[i].at.column == at.column) {
    const krs::Token& t = tokens_[i];
    size_t length = t.kind == krs::Tok::kString ? t.text.size() + 2 : t.text.size();
    if (t.kind == krs::Tok::kError && length == 0)  // a string left open: to the line's end
      length = lines_.Line(start.line).size() - static_cast<size_t>(std::min<int>(start.column, lines_.Line(start.line).size()));
    if (t.kind != krs::Tok::kEof) return {start, {start.line, start.column + static_cast<int>(length)}};
  }
  // With no token starting there, or at the end of the text, the message gets an empty range at
  // its place.
  return {start, start};
}

std::vector<Diagnostic> KrsAnalysis::Diagnostics() const {
  std::vector<Diagnostic> out;
  // A message about an included file stands at the include of this document that led
  // to it, with the file's own place, as kxc writes it.
  auto shownAt = [&](int file) -> const krs::IncludeInfo* {
    // Climbs one include per step. If the document includes a.kxh and that includes b.kxh, a
    // message in b.kxh goes first to the include in a.kxh, then to the one in the document, which
    // is returned. The limit of 64 steps ends the walk even if the include records form a circle.
    for (int hops = 0; hops < 64; ++hops) {
      const krs::IncludeInfo* via = nullptr;
      for (const krs::IncludeInfo& inc : result_.includes)
        if (inc.file == file) {
          via = &inc;
          break;
        }
      // No include leads to this file, as with the host script of a description; the caller then
      // leaves the message out.
      if (!via) return nullptr;
      if (via->at.file == self_) return via;
      file = via->at.file;
    }
    return nullptr;
  };
  for (const auto* list : {&result_.errors, &result_.warnings})
    for (const krs::Diagnostic& d : *list) {
      // Both lists go through the same code, so the severity comes from the message itself.
      Severity severity = d.warning ? Severity::kWarning : Severity::kError;
      if (d.at.file == self_) {
        out.push_back({Extent(d.at), severity, d.message});
      } else if (const krs::IncludeInfo* via = shownAt(d.at.file)) {
        out.push_back({NameRange(via->at, QuotedLength(via->at)), severity, krs::Format(result_, d)});
      }
    }
  return out;
}

// Both ends count: a name of two characters at column 5 is found from columns 5, 6 and 7, so a
// cursor just behind the last character still hits it. The pointer refers into names_, which does
// not change after construction.
const KrsAnalysis::NamePlace* KrsAnalysis::NameUnder(BytePos at) const {
  auto [line, column] = CompilerPlace(at);
  auto it = std::lower_bound(names_.begin(), names_.end(), line,
                             [](const NamePlace& n, int l) { return n.line < l; });
  for (; it != names_.end() && it->line == line; ++it)
    if (column >= it->column && column <= it->column + it->length) return &*it;
  return nullptr;
}

// Also returns includes whose file was not found, with a negative file index; callers test it
// before they index result_.files. The quotes belong to the range, and so does the place just
// behind the closing one.
const krs::IncludeInfo* KrsAnalysis::IncludeUnder(BytePos at) const {
  auto [line, column] = CompilerPlace(at);
  for (const krs::IncludeInfo& inc : result_.includes) {
    if (inc.at.file != self_ || inc.at.line != line) continue;
    int length = static_cast<int>(QuotedLength(inc.at));
    if (column >= inc.at.column && column <= inc.at.column + length) return &inc;
  }
  return nullptr;
}

// The declaration, when asked for and when there is one, comes before the uses. Places in included
// files are part of the list, and those in this document have an empty path.
std::vector<Location> KrsAnalysis::Places(int symbol, bool withDefinition) const {
  const krs::Symbol& s = result_.symbols[symbol];
  std::vector<Location> out;
  if (withDefinition && s.declared.line > 0) out.push_back(LocationOf(s.declared, s.name.size()));
  for (const krs::Span& u : s.uses) out.push_back(LocationOf(u, s.name.size()));
  return out;
}

// The own document's line comes from lines_, another file's from the text kept while compiling. A
// name without a declaring line, or a file whose text was not kept, gives an empty string.
std::string KrsAnalysis::DeclarationLine(const krs::Symbol& s) const {
  if (s.declared.line <= 0) return "";
  std::string_view text;
  if (s.declared.file == self_) {
    text = lines_.Line(s.declared.line - 1);
  } else {
    auto it = texts_.find(result_.files[s.declared.file]);
    if (it == texts_.end()) return "";
    text = LineIndex(it->second).Line(s.declared.line - 1);
  }
  // The mark is not a blank, so it has to go before the trimming below can reach the spaces behind
  // it.
  if (s.declared.line == 1 && bom_[s.declared.file]) text.remove_prefix(kBomBytes);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// What a hover tells about a name: what it is, its type and place in memory or its
// parameters, and the line that declares it.
std::string KrsAnalysis::About(const krs::Symbol& s) const {
  // Commands have no declaring line, so they are described from the command table and return
  // before the code below, which indexes result_.files by the declaration's file.
  if (s.kind == krs::Symbol::kCommand) {
    for (const krs::CommandSig& c : krs::KrixCommands()) {
      if (c.name != s.name) continue;
      std::string usage = c.name + "(";
      std::string results;
      bool first = true;
      for (const krs::Param& p : c.params) {
        // Out parameters are moved behind the parentheses as results: an input x and an output y,
        // both int, read "(x: int) -> y: int".
        std::string word = p.name + ": " + (p.form == krs::Param::kText ? "text" : krs::TypeName(p.type));
        if (p.out) {
          results += (results.empty() ? " -> " : ", ") + word;
        } else {
          usage += (first ? "" : ", ") + word;
          first = false;
        }
      }
      usage += ")" + results;
      const CommandDoc* doc = FindCommandDoc(c.opcode);
      std::string text = "```krs\n" + (c.special ? c.name : usage) + "\n```\nKRIX's command, opcode " +
                         std::to_string(c.opcode) + " (" + Hex(c.opcode) + ").";
      if (c.special) text += " Written through `native`, functions, `return` and `start`.";
      if (doc) text += std::string("\n\n") + doc->summary;
      return text;
    }
    // A command that is not in the table has nothing to tell, and Hover shows nothing for an empty
    // text.
    return "";
  }
  std::string text = KindWord(s.kind) + std::string(" `") + s.name + "`";
  if (s.kind == krs::Symbol::kConst || s.kind == krs::Symbol::kGlobal || s.kind == krs::Symbol::kLocal ||
      s.kind == krs::Symbol::kParam)
    text += ": " + std::string(krs::TypeName(s.type));
  if (!s.detail.empty()) {
    bool signature = s.kind == krs::Symbol::kFunction || s.kind == krs::Symbol::kNative;
    // The kind already says "opcode", so the word is replaced: "opcode 1200" becomes "number
    // 1200". The 7 is the length of "opcode " with its space.
    std::string detail = s.kind == krs::Symbol::kOpcode && s.detail.rfind("opcode ", 0) == 0
                             ? "number " + s.detail.substr(7)
                             : s.detail;
    // The separator fits the detail: a signature follows the name after a space, a constant's
    // value after " = ", and anything else after a comma.
    text += signature ? " " + detail : s.kind == krs::Symbol::kConst ? " = " + detail : ", " + detail;
  }
  text += ", declared at " + (s.declared.file == self_ ? std::string("line ") : BaseOf(result_.files[s.declared.file]) + ":") +
          std::to_string(s.declared.line) + ":\n";
  std::string line = DeclarationLine(s);
  if (!line.empty()) text += "```krs\n" + line + "\n```\n";
  return text;
}

// A name wins over an include. The range covers the occurrence under the cursor, not the
// declaration.
std::optional<HoverText> KrsAnalysis::Hover(BytePos at) const {
  if (const NamePlace* name = NameUnder(at)) {
    const krs::Symbol& s = result_.symbols[name->symbol];
    std::string text = About(s);
    if (text.empty()) return std::nullopt;
    return HoverText{NameRange({self_, name->line, name->column}, s.name.size()), text};
  }
  if (const krs::IncludeInfo* inc = IncludeUnder(at)) {
    // The include was not resolved, so there is no path to show.
    if (inc->file < 0) return std::nullopt;
    return HoverText{NameRange(inc->at, QuotedLength(inc->at)), "Reads `" + result_.files[inc->file] + "`."};
  }
  return std::nullopt;
}

// The blocks of the document up to a token, as the keywords open and close them (else
// and elseif start a new one): which locals are in scope there.
struct KrsAnalysis::Scopes {
  // Block 0 is the script itself. Its parent of -1 ends the walk in Visible.
  std::vector<int> parent{-1};
  std::vector<bool> function{false};
  std::vector<int> blockOf;  // per token before the cursor
  int cursorBlock = 0;
};

// One pass over the tokens with a stack of open blocks. For a function holding an if and its else,
// the blocks are 1, 2 and 3, and 3 has parent 1, not 2: names of the if branch are out of reach in
// the else branch, while the function's parameters are visible in both.
KrsAnalysis::Scopes KrsAnalysis::ScopesBefore(size_t cursorToken) const {
  Scopes s;
  std::vector<int> open{0};
  size_t end = std::min(cursorToken, tokens_.size());
  s.blockOf.reserve(end);
  for (size_t i = 0; i < end; ++i) {
    krs::Tok k = tokens_[i].kind;
    if (k == krs::Tok::kFunction || k == krs::Tok::kIf || k == krs::Tok::kWhile || k == krs::Tok::kLoop) {
      s.parent.push_back(open.back());
      s.function.push_back(k == krs::Tok::kFunction);
      open.push_back(static_cast<int>(s.parent.size() - 1));
    } else if ((k == krs::Tok::kElse || k == krs::Tok::kElseif) && open.size() > 1) {
      // The new branch takes the place of the old one on the stack and shares its parent, so one
      // `end` closes the whole chain. The size test above keeps a stray else from replacing the
      // script's block.
      s.parent.push_back(s.parent[open.back()]);
      s.function.push_back(false);
      open.back() = static_cast<int>(s.parent.size() - 1);
    }
    // Recorded after a keyword has opened its block and before `end` closes one. A function's
    // parameters thus belong to the function's block, and `end` to the block it closes.
    s.blockOf.push_back(open.back());
    if (k == krs::Tok::kEnd && open.size() > 1) open.pop_back();
  }
  s.cursorBlock = open.back();
  return s;
}

// A local is in scope where it was declared before, in the block or one around it,
// and not across a function's edge: a function sees none of the script's own locals.
bool KrsAnalysis::Visible(const krs::Symbol& local, const Scopes& scopes) const {
  size_t declared = TokenAt(local.declared.line, local.declared.column);
  // blockOf covers only tokens before the cursor, so an index beyond it means that the name is
  // declared later.
  if (declared >= scopes.blockOf.size()) return false;
  int declaredIn = scopes.blockOf[declared];
  for (int b = scopes.cursorBlock; b >= 0; b = scopes.parent[b]) {
    // This test has to come before the one for a function's edge, or a function's own parameters
    // and outermost locals would be hidden from it.
    if (b == declaredIn) return true;
    if (scopes.function[b]) return false;
  }
  return false;
}

std::vector<Completion> KrsAnalysis::Complete(BytePos at) const {
  std::string_view line = lines_.Line(at.line);
  // The column may lie past the line's end, so it is cut to the line's size before the line is
  // indexed.
  int start = std::min(at.column, static_cast<int>(line.size()));
  while (start > 0 && IsIdent(line[start - 1])) --start;
  ByteRange replace{{at.line, start}, at};
  // The token is looked up at the start of the typed word. A half-typed name is therefore not
  // among the tokens before the cursor and cannot affect the scopes.
  auto [cline, ccolumn] = CompilerPlace({at.line, start});
  size_t cursorToken = TokenAt(cline, ccolumn);
  if (cursorToken < tokens_.size() && tokens_[cursorToken].kind == krs::Tok::kString &&
      tokens_[cursorToken].at.line == cline && tokens_[cursorToken].at.column < ccolumn)
    return {};  // inside a string
  std::vector<Completion> out;
  // Holds views, not copies, so a name passed to `add` must outlive the set; symbol names do, as
  // they stay in result_. The first entry of a name wins, which makes the order of the loops below
  // matter.
  std::unordered_set<std::string_view> seen;
  auto add = [&](std::string_view name, CompletionKind kind, std::string detail, std::string documentation) {
    if (!seen.insert(name).second) return;
    out.push_back({std::string(name), kind, std::move(detail), std::move(documentation), std::string(name), replace});
  };
  // Inner names first: a local hides a global of its name.
  const Scopes scopes = ScopesBefore(cursorToken);
  // Walks the table backwards, so of two visible locals with the same name the one later in the
  // table is offered.
  for (auto it = result_.symbols.rbegin(); it != result_.symbols.rend(); ++it) {
    const krs::Symbol& s = *it;
    if ((s.kind == krs::Symbol::kLocal || s.kind == krs::Symbol::kParam) && s.declared.file == self_ &&
        Visible(s, scopes))
      add(s.name, CompletionKind::kVariable, std::string(krs::TypeName(s.type)) + ", " + s.detail, "");
  }
  // Symbols of included files are offered too, as nothing here looks at the declaring file. Locals
  // and parameters fall to the default case, since the loop above has dealt with them.
  for (const krs::Symbol& s : result_.symbols) {
    switch (s.kind) {
      case krs::Symbol::kGlobal: add(s.name, CompletionKind::kVariable, std::string(krs::TypeName(s.type)) + " " + s.detail, ""); break;
      case krs::Symbol::kConst: add(s.name, CompletionKind::kConstant, std::string(krs::TypeName(s.type)) + " = " + s.detail, ""); break;
      case krs::Symbol::kFunction: add(s.name, CompletionKind::kFunction, "function " + s.name + s.detail, ""); break;
      case krs::Symbol::kNative: add(s.name, CompletionKind::kFunction, "native " + s.name + s.detail, ""); break;
      case krs::Symbol::kOpcode: add(s.name, CompletionKind::kOpcodeName, s.detail, ""); break;
      case krs::Symbol::kCommand: {
        const CommandDoc* doc = nullptr;
        for (const krs::CommandSig& c : krs::KrixCommands())
          if (c.name == s.name) doc = FindCommandDoc(c.opcode);
        add(s.name, CompletionKind::kCommand, s.detail, doc ? doc->summary : "");
        break;
      }
      default: break;
    }
  }
  // Relies on the keywords standing together in krs::Tok, from kInclude to kThiscall; a kind put
  // between them would be offered as a keyword.
  for (int t = static_cast<int>(krs::Tok::kInclude); t <= static_cast<int>(krs::Tok::kThiscall); ++t)
    add(krs::TokName(static_cast<krs::Tok>(t)), CompletionKind::kKeyword, "", "");
  return out;
}

// Can only name a range in this document, so a declaration in another file gives nothing here;
// DefinitionAnywhere reports that one.
std::optional<ByteRange> KrsAnalysis::Definition(BytePos at) const {
  std::optional<Location> def = DefinitionAnywhere(at);
  if (!def || !def->path.empty()) return std::nullopt;
  return def->range;
}

std::optional<Location> KrsAnalysis::DefinitionAnywhere(BytePos at) const {
  if (const NamePlace* name = NameUnder(at)) {
    const krs::Symbol& s = result_.symbols[name->symbol];
    if (s.declared.line <= 0) return std::nullopt;  // KRIX's own: no line declares it
    return LocationOf(s.declared, s.name.size());
  }
  if (const krs::IncludeInfo* inc = IncludeUnder(at))
    if (inc->file >= 0) return Location{result_.files[inc->file], {{0, 0}, {0, 0}}};
  return std::nullopt;
}

std::vector<ByteRange> KrsAnalysis::References(BytePos at, bool withDefinition) const {
  std::vector<ByteRange> out;
  for (const Location& l : ReferencesAnywhere(at, withDefinition))
    if (l.path.empty()) out.push_back(l.range);
  return out;
}

std::vector<Location> KrsAnalysis::ReferencesAnywhere(BytePos at, bool withDefinition) const {
  const NamePlace* name = NameUnder(at);
  return name ? Places(name->symbol, withDefinition) : std::vector<Location>{};
}

// Finds the name that another document's analysis declared at a place, in this analysis's own
// table. Paths are compared as text, so the given one must be normalised. Only the starts of the
// ranges are compared, and -1 means that this program does not contain the declaration.
int KrsAnalysis::SymbolDeclaredAt(const Location& declaration) const {
  for (size_t i = 0; i < result_.symbols.size(); ++i) {
    const krs::Symbol& s = result_.symbols[i];
    if (s.declared.line <= 0) continue;
    // The document's own file is compared under the path the workspace gives it, and under the
    // compiler's name for it only when that path is empty.
    const std::string& file = s.declared.file == self_ && !workspace_.path.empty() ? workspace_.path : result_.files[s.declared.file];
    if (file == declaration.path && NameRange(s.declared, s.name.size()).start == declaration.range.start)
      return static_cast<int>(i);
  }
  return -1;
}

// A symbol index has meaning only within one analysis, so the declaration's place serves to
// recognise a name across documents.
std::vector<Location> KrsAnalysis::UsesOf(const Location& declaration, bool withDefinition) const {
  int symbol = SymbolDeclaredAt(declaration);
  return symbol < 0 ? std::vector<Location>{} : Places(symbol, withDefinition);
}

// Also the places an include was looked for in vain: a file that appears there in the
// editor changes what the document says.
std::vector<std::string> KrsAnalysis::FilesRead() const {
  std::vector<std::string> out = missing_;
  // Leaves out the document itself and, for a description, index 0: that is the host script, which
  // is no file.
  for (size_t i = 0; i < result_.files.size(); ++i)
    if (static_cast<int>(i) != self_ && !(self_ == 1 && i == 0)) out.push_back(result_.files[i]);
  return out;
}

std::optional<RenameTarget> KrsAnalysis::PrepareRename(BytePos at) const {
  const NamePlace* name = NameUnder(at);
  // Commands are refused here as in Rename, so an editor that asks first does not offer a rename
  // that would fail.
  if (!name || result_.symbols[name->symbol].kind == krs::Symbol::kCommand) return std::nullopt;
  const krs::Symbol& s = result_.symbols[name->symbol];
  return RenameTarget{NameRange({self_, name->line, name->column}, s.name.size()), s.name};
}

RenameEdits KrsAnalysis::Rename(BytePos at, std::string_view newName) const {
  const NamePlace* name = NameUnder(at);
  if (!name) return {"no name of the program here", {}, {}};
  const krs::Symbol& s = result_.symbols[name->symbol];
  if (s.kind == krs::Symbol::kCommand) return {"'" + s.name + "' is one of KRIX's commands", {}, {}};
  // A statement the parser could not read may hold uses that would be missed.
  if (!result_.errors.empty()) return {"the program has errors: fix them first, so that every use is found", {}, {}};
  std::string wanted(newName);
  std::vector<krs::Diagnostic> lexed;
  // The lexer decides what a name is. The text must give exactly one name and the closing token: a
  // keyword has another kind, "a b" gives more tokens, and " hp" fails because the token's text
  // lacks the space.
  std::vector<krs::Token> tokens = krs::Lex(wanted, 0, &lexed);
  if (tokens.size() != 2 || tokens[0].kind != krs::Tok::kName || tokens[0].text != newName)
    return {"'" + wanted + "' cannot be a name", {}, {}};
  // The whole table is searched without regard to scope, so a local of the same name in an
  // unrelated function also blocks the rename. Giving the name it already has skips this test.
  if (newName != s.name)
    for (const krs::Symbol& other : result_.symbols)
      if (other.name == newName)
        return {"'" + wanted + "' is " +
                    (other.declared.line > 0 ? "declared already, at " + BaseOf(result_.files[other.declared.file]) +
                                                   ":" + std::to_string(other.declared.line)
                                             : std::string("one of KRIX's commands")),
                {}, {}};
  RenameEdits edits;
  // The declaration is included, since it has to change together with the uses. Places in other
  // files are handed over separately with their paths.
  for (Location& l : Places(name->symbol, true)) {
    if (l.path.empty()) edits.ranges.push_back(l.range);
    else edits.elsewhere.push_back(std::move(l));
  }
  return edits;
}

// Reads the tokens backwards from the cursor. In "f(a, g(b, c), " the last comma counts, the
// parentheses of g raise and lower the depth so that its own comma does not, and the comma after a
// counts: f is found with 2 commas, which makes its third parameter the active one.
std::optional<Signature> KrsAnalysis::SignatureHelp(BytePos at) const {
  auto [line, column] = CompilerPlace(at);
  size_t end = TokenAt(line, column);
  // The innermost call left open before the cursor, and the commas of its own level.
  int depth = 0, commas = 0;
  for (size_t i = std::min(end, tokens_.size()); i-- > 0;) {
    krs::Tok k = tokens_[i].kind;
    const krs::Token& t = tokens_[i];
    if (t.at.line > line || (t.at.line == line && t.at.column >= column)) continue;
    if (k == krs::Tok::kRParen) {
      ++depth;
    } else if (k == krs::Tok::kComma && depth == 0) {
      ++commas;
    } else if (k == krs::Tok::kLParen) {
      // This parenthesis opens a call that was already closed before the cursor, so the search
      // goes on outside it.
      if (depth > 0) {
        --depth;
        continue;
      }
      // Without a name before it the parenthesis opens no call, and there is no signature to show.
      if (i == 0 || tokens_[i - 1].kind != krs::Tok::kName) return std::nullopt;
      std::string_view callee = tokens_[i - 1].text;
      for (const krs::Symbol& s : result_.symbols) {
        if (s.name != callee) continue;
        std::string shape;
        std::string doc;
        if (s.kind == krs::Symbol::kFunction || s.kind == krs::Symbol::kNative) {
          shape = s.detail;
        } else if (s.kind == krs::Symbol::kOpcode) {
          // Keeps an opcode's detail from its '(' on. Without one, min turns npos into the size,
          // the shape stays empty and no signature is shown.
          shape = s.detail.substr(std::min(s.detail.find('('), s.detail.size()));
        } else if (s.kind == krs::Symbol::kCommand) {
          for (const krs::CommandSig& c : krs::KrixCommands())
            if (c.name == s.name && !c.special) {
              // Written in the same form as the compiler's signatures, with ", " between
              // parameters and ": out " before an out type, because ParamsIn reads it below.
              shape = "(";
              for (size_t p = 0; p < c.params.size(); ++p)
                shape += (p ? ", " : "") + c.params[p].name + ": " + (c.params[p].out ? "out " : "") +
                         (c.params[p].form == krs::Param::kText ? "text" : krs::TypeName(c.params[p].type));
              shape += ")";
              if (const CommandDoc* d = FindCommandDoc(c.opcode)) doc = d->summary;
            }
        } else {
          // A variable or constant cannot be called, so the search continues for something
          // callable with the same name.
          continue;
        }
        if (shape.empty()) return std::nullopt;
        Signature sig;
        sig.label = s.name + shape;
        // The places are measured in the shape, but the label has the name in front, so they move
        // by its length: for a name of 4 characters, [1, 7) becomes [5, 11). Out parameters stay
        // in the label without being listed.
        for (const ParamText& p : ParamsIn(shape))
          if (!p.out) sig.parameters.emplace_back(p.start + static_cast<int>(s.name.size()), p.end + static_cast<int>(s.name.size()));
        sig.active = std::min(commas, static_cast<int>(sig.parameters.size()));
        sig.documentation = doc.empty() ? About(s) : doc;
        return sig;
      }
      // These words cannot stand inside an open argument list, so the cursor is not in a call.
      return std::nullopt;
    } else if (depth == 0 && (k == krs::Tok::kThen || k == krs::Tok::kDo || k == krs::Tok::kEnd)) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<Symbol> KrsAnalysis::Symbols() const {
  std::vector<Symbol> out;
  for (const krs::Symbol& s : result_.symbols) {
    // Names from included files belong to the outline of their own document.
    if (s.declared.file != self_ || s.declared.line <= 0) continue;
    SymbolKind kind;
    std::string detail = s.detail;
    switch (s.kind) {
      case krs::Symbol::kFunction: kind = SymbolKind::kFunction; break;
      case krs::Symbol::kNative: kind = SymbolKind::kNative; detail = "native " + detail; break;
      case krs::Symbol::kGlobal: kind = SymbolKind::kGlobal; detail = std::string(krs::TypeName(s.type)) + " " + detail; break;
      case krs::Symbol::kConst: kind = SymbolKind::kConstant; detail = std::string(krs::TypeName(s.type)) + " = " + detail; break;
      case krs::Symbol::kOpcode: kind = SymbolKind::kOpcodeName; break;
      // Leaves the switch and goes on to the next symbol, so locals and parameters are not listed
      // and `kind` is set whenever it is used below.
      default: continue;
    }
    ByteRange selection = NameRange(s.declared, s.name.size());
    ByteRange whole{{selection.start.line, 0},
                    {selection.start.line, static_cast<int>(lines_.Line(selection.start.line).size())}};
    out.push_back({s.name, detail, kind, whole, selection});
  }
  // Puts the outline in document order, whatever the order of the symbol table.
  std::sort(out.begin(), out.end(), [](const Symbol& a, const Symbol& b) {
    return a.selection.start.line != b.selection.start.line ? a.selection.start.line < b.selection.start.line
                                                            : a.selection.start.column < b.selection.start.column;
  });
  return out;
}

}  // namespace

std::unique_ptr<Analysis> AnalyseKrs(std::string_view text, const LineIndex& lines, const Workspace& workspace) {
  return std::make_unique<KrsAnalysis>(text, lines, workspace, false);
}

// The last argument makes the constructor compile a host script that includes the text, instead of
// the text itself.
std::unique_ptr<Analysis> AnalyseKxh(std::string_view text, const LineIndex& lines, const Workspace& workspace) {
  return std::make_unique<KrsAnalysis>(text, lines, workspace, true);
}

}  // namespace kxls
