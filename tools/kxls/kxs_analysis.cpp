// The .kxs document kind: everything comes from kxasm's own run over the text (its
// diagnostics and the places in Result::symbols), so the editor says what the
// assembler says, at the same places.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "analysis.h"
#include "command_docs.h"
#include "command_info.h"
#include "engine/operand_layout.h"
#include "kxasm.h"

namespace kxls {

namespace {

// Must stay exactly kBomBytes long: the constructor compares that many leading bytes of the text
// with it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// kxasm's columns on the first line count from after a byte-order mark.
constexpr int kBomBytes = 3;

// Both ends count, so a cursor just after the last character is still on the span: column 5 with
// length 3 matches columns 5 to 8. Two spans that touch therefore both match at their shared
// border, and the order of the caller's search decides between them.
bool Within(const kxasm::SourceSpan& s, int line, int column) {
  return s.line == line && column >= s.column && column <= s.column + s.length;
}

// One word of a layout as the editor shows it: its kind and the name it gives.
struct LayoutWord {
  char kind;  // 'v' value, 'i' integer, 'f' float, 'V' variable, 'N' name field, 'n' count,
              // 'a' counted values, 'l' list, 'r' results
  std::string label;
};

// The layout's words through the library's own parser; false for a text that is
// none.
bool ParseLayout(std::string_view text, std::vector<LayoutWord>* words) {
  const krix::ParsedLayout parsed = krix::ParseLayout(text);
  // Cleared before the check, so a failed parse leaves the list empty. Complete ignores the return
  // value and relies on this: the usage line is then the bare command name.
  words->clear();
  if (!parsed.ok()) return false;
  size_t from = 0;
  for (int i = 0; i < parsed.layout.count; ++i) {
    // The position in from carries over between rounds, which keeps the i-th word of the text
    // paired with items[i].
    std::string_view word = krix::layout_text::WordAt(text, &from);
    const krix::LayoutItem& item = parsed.layout.items[i];
    // The label is what stands before the colon, so "sum:V" gives "sum". Without a colon, find
    // returns npos and substr keeps the whole word.
    LayoutWord w{'v', std::string(word.substr(0, word.find(':')))};
    switch (item.word) {
      case krix::OperandWord::kValue:
        w.kind = item.kind == krix::NumberKind::kInteger ? 'i' : item.kind == krix::NumberKind::kFloat ? 'f' : 'v';
        break;
      case krix::OperandWord::kVariable: w.kind = 'V'; break;
      case krix::OperandWord::kName: w.kind = 'N'; break;
      case krix::OperandWord::kCount: w.kind = 'n'; break;
      case krix::OperandWord::kCounted: w.kind = 'a'; break;
      case krix::OperandWord::kList: w.kind = 'l'; break;
      case krix::OperandWord::kResults: w.kind = 'r'; break;
    }
    words->push_back(std::move(w));
  }
  return true;
}

// How an operand of a layout reads in a usage line: a value is an integer unless it
// says float, as authors read the commands' pages.
std::string WordText(const LayoutWord& w) {
  switch (w.kind) {
    case 'f': return w.label + ":float";
    case 'V': return w.label + ":variable";
    case 'N': return "\"" + w.label + "\"";
    case 'n': return w.label + ":count";
    case 'a': return w.label + "...";
    case 'l': return "list... end";
    case 'r': return "results... end";
    default: return w.label;
  }
}

// "read_memory address size protect result:variable", and where each operand stands
// in it.
std::string Usage(std::string_view name, const std::vector<LayoutWord>& words,
                  std::vector<std::pair<int, int>>* parameters) {
  // The pairs are half-open byte offsets into the returned string. For "add a b sum:variable" they
  // are 4-5, 6-7 and 8-20. The name and the separating spaces belong to no parameter.
  std::string out(name);
  for (const LayoutWord& w : words) {
    out += ' ';
    int start = static_cast<int>(out.size());
    out += WordText(w);
    if (parameters) parameters->emplace_back(start, static_cast<int>(out.size()));
  }
  return out;
}

std::string Hex(int opcode) {
  char buffer[16];
  // At least four digits, more when the value needs them: 10 becomes 0x000A. Eight digits with the
  // 0x and the final zero take 11 bytes, so the buffer holds any 32-bit value.
  std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(opcode));
  return buffer;
}

// A count written as an immediate (3, 0x3, u8:3, i32:3): the number of operands the
// counted word takes; -1 when it cannot be known before the script runs.
int ImmediateCount(std::string_view text) {
  for (std::string_view prefix : {"u8:", "u16:", "i32:"})
    if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  int base = 10;
  // from_chars does not take a 0x itself, so it is cut off here. A bare "0x" is too short for this
  // branch, is read as decimal, stops at the x and gives -1.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // The whole text has to be a number: "3x", "l:5" and an empty text all give -1.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return -1;
  // A negative number becomes 0 rather than -1, which would read as unknown. The upper bound of
  // 1048576 keeps the cast to int in range.
  return static_cast<int>(std::clamp<long long>(v, 0, 1 << 20));
}

// Which word of the layout operand `index` of the line stands for; words.size()
// for one past them all.
size_t WordOf(const std::vector<LayoutWord>& words, const std::vector<std::string_view>& operands,
              size_t index) {
  // Walks the layout and the operands side by side: at is the first operand not yet given to a
  // word, count the value of the latest count word. With the words n, a, V and the operands 2 10
  // 20 g:0, operand 0 is the count, 1 and 2 fall to the counted word because both are below 1 + 2,
  // and 3 is the variable. Index 4 is past them all and gives 3.
  size_t at = 0;
  int count = -1;
  for (size_t w = 0; w < words.size(); ++w) {
    char kind = words[w].kind;
    if (kind == 'a') {
      if (count < 0) return w;  // a count in a variable: the rest cannot be told apart
      if (index < at + static_cast<size_t>(count)) return w;
      at += static_cast<size_t>(count);
    } else if (kind == 'l' || kind == 'r') {
      // The closing "end" belongs to the list, hence index <= end. While no "end" has been typed,
      // the scan stops at operands.size(), so a cursor after the last operand is still in the
      // list.
      size_t end = at;
      while (end < operands.size() && operands[end] != "end") ++end;
      if (index <= end) return w;
      at = end + 1;
    } else {
      if (index == at) return w;
      // The count is read only once the walk moves past its operand. A count that is not typed yet
      // is as unknown as one held in a variable.
      if (kind == 'n') count = at < operands.size() ? ImmediateCount(operands[at]) : -1;
      ++at;
    }
  }
  return words.size();
}

// Answers every editor request on one .kxs text from a single assembler run made in the
// constructor. The query methods are const and only look things up in result_: KxasmPlace turns
// the cursor into kxasm's coordinates, CommandOn and NameUnder find what stands there, and RangeOf
// turns the spans found back into document ranges. A changed text needs a new object, since
// nothing here is recomputed. Rename is the one query that runs the assembler again, on a tiny
// probe text.
class KxsAnalysis final : public Analysis {
 public:
  // The assembler gets the text with its byte-order mark still in place; bom_ only records that
  // columns on the first line need shifting. A text shorter than the mark simply compares unequal.
  KxsAnalysis(std::string_view text, const LineIndex& lines)
      : lines_(lines), bom_(text.substr(0, kBomBytes) == kBom), result_(kxasm::Assemble(text)) {}

  std::vector<Diagnostic> Diagnostics() const override;
  std::vector<Symbol> Symbols() const override;
  std::optional<HoverText> Hover(BytePos at) const override;
  std::vector<Completion> Complete(BytePos at) const override;
  std::optional<ByteRange> Definition(BytePos at) const override;
  std::vector<ByteRange> References(BytePos at, bool withDefinition) const override;
  std::optional<RenameTarget> PrepareRename(BytePos at) const override;
  RenameEdits Rename(BytePos at, std::string_view newName) const override;
  std::optional<Signature> SignatureHelp(BytePos at) const override;

 private:
  // A name the cursor stands on: a label or an .opcode name, defined or used there.
  struct NameAt {
    // Selects the pair of tables to search: labels and labelUses when true, opcodes and opcodeUses
    // when false. Equal names in the two pairs are never mixed.
    bool label;
    // Points into result_.symbols, so it is valid only as long as the analysis that made it.
    const kxasm::NamedSpan* span;
  };
  // What a command word names: its layout words, its hover text.
  struct CommandMeaning {
    std::string name;
    // An empty list does not tell whether a layout was parsed; hasLayout does.
    std::vector<LayoutWord> words;
    bool hasLayout = false;
    std::string about;  // markdown
  };

  // kxasm's place (1-based) as the document's, and the other way round.
  BytePos Place(int line, int column) const { return {line - 1, column - 1 + (line == 1 && bom_ ? kBomBytes : 0)}; }
  // With a mark on the first line, byte column 3 is kxasm's column 1. A cursor before the mark's
  // end comes out below 1.
  std::pair<int, int> KxasmPlace(BytePos at) const {
    return {at.line + 1, at.column + 1 - (at.line == 0 && bom_ ? kBomBytes : 0)};
  }
  // A span lies within one line, so both ends share the line number; the end is the column just
  // after the last byte.
  ByteRange RangeOf(const kxasm::SourceSpan& s) const {
    BytePos start = Place(s.line, s.column);
    return {start, {start.line, start.column + s.length}};
  }
  // A view into the document's line, not a copy.
  std::string_view TextOf(const kxasm::SourceSpan& s) const {
    ByteRange r = RangeOf(s);
    return lines_.Line(r.start.line).substr(static_cast<size_t>(r.start.column), static_cast<size_t>(s.length));
  }
  ByteRange Extent(BytePos start) const;
  const kxasm::CommandSpan* CommandOn(int line) const;
  std::optional<NameAt> NameUnder(BytePos at) const;
  const kxasm::NamedSpan* DefinitionOf(const NameAt& name) const;
  std::vector<ByteRange> Places(const NameAt& name, bool withDefinition) const;
  std::optional<CommandMeaning> Meaning(std::string_view word) const;
  std::string LineShown(int line) const;

  // Held by reference: the index must be built from the same text as result_ and must outlive this
  // object.
  const LineIndex& lines_;
  bool bom_;
  kxasm::Result result_;
};

// A diagnostic covers the token at its column: up to the next separator or comment,
// or to the closing quote of a name.
ByteRange KxsAnalysis::Extent(BytePos start) const {
  std::string_view line = lines_.Line(start.line);
  size_t i = static_cast<size_t>(start.column);
  // A place at or past the end of the line gives an empty range there instead of reading beyond
  // the line.
  if (i >= line.size()) return {start, start};
  // Starting one past the column makes the range at least one byte wide, even when the diagnostic
  // points at a separator.
  size_t j = i + 1;
  if (line[i] == '"') {
    size_t close = line.find('"', i + 1);
    j = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    // A single slash is part of a token; only two in a row begin a comment. In "add a,b" a
    // diagnostic at byte 4 covers just the a, as the comma at byte 5 stops it.
    auto stops = [&](size_t k) {
      char c = line[k];
      return c == ' ' || c == '\t' || c == '\r' || c == ',' || c == ';' || c == '"' ||
             (c == '/' && k + 1 < line.size() && line[k + 1] == '/');
    };
    while (j < line.size() && !stops(j)) ++j;
  }
  return {start, {start.line, static_cast<int>(j)}};
}

// All errors come first, then all warnings, each group in the assembler's order; the list as a
// whole is not sorted by place.
std::vector<Diagnostic> KxsAnalysis::Diagnostics() const {
  std::vector<Diagnostic> out;
  out.reserve(result_.errors.size() + result_.warnings.size());
  for (const auto* list : {&result_.errors, &result_.warnings})
    for (const kxasm::Diagnostic& d : *list)
      out.push_back({Extent(Place(d.line, d.column)), d.warning ? Severity::kWarning : Severity::kError, d.message});
  return out;
}

// Takes kxasm's 1-based line and returns a pointer into result_, or null for a line without a
// command. The binary search requires the commands to be in ascending line order; were there
// several on a line, the first would be returned.
const kxasm::CommandSpan* KxsAnalysis::CommandOn(int line) const {
  const auto& commands = result_.symbols.commands;
  auto it = std::lower_bound(commands.begin(), commands.end(), line,
                             [](const kxasm::CommandSpan& c, int l) { return c.at.line < l; });
  return it != commands.end() && it->at.line == line ? &*it : nullptr;
}

// The first match wins: labels before opcode names, and definitions before uses within each. This
// matters where two spans touch, because Within accepts their shared border for both.
std::optional<KxsAnalysis::NameAt> KxsAnalysis::NameUnder(BytePos at) const {
  auto [line, column] = KxasmPlace(at);
  const kxasm::Symbols& s = result_.symbols;
  for (const auto* list : {&s.labels, &s.labelUses})
    for (const kxasm::NamedSpan& n : *list)
      if (Within(n.at, line, column)) return NameAt{true, &n};
  for (const auto* list : {&s.opcodes, &s.opcodeUses})
    for (const kxasm::NamedSpan& n : *list)
      if (Within(n.at, line, column)) return NameAt{false, &n};
  return std::nullopt;
}

// Null for a name that is used but never defined. If a name is recorded twice, the first entry is
// taken.
const kxasm::NamedSpan* KxsAnalysis::DefinitionOf(const NameAt& name) const {
  const auto& defs = name.label ? result_.symbols.labels : result_.symbols.opcodes;
  for (const kxasm::NamedSpan& d : defs)
    if (d.name == name.span->name) return &d;
  return nullptr;
}

// The definition, if wanted and present, comes first and the uses follow in recorded order. Uses
// of an undefined name are still found, as matching goes by name alone.
std::vector<ByteRange> KxsAnalysis::Places(const NameAt& name, bool withDefinition) const {
  std::vector<ByteRange> out;
  if (withDefinition)
    if (const kxasm::NamedSpan* def = DefinitionOf(name)) out.push_back(RangeOf(def->at));
  for (const kxasm::NamedSpan& use : name.label ? result_.symbols.labelUses : result_.symbols.opcodeUses)
    if (use.name == name.span->name) out.push_back(RangeOf(use.at));
  return out;
}

// Takes a 1-based line, as the spans and OpcodeDef give it, while the line index counts from 0.
std::string KxsAnalysis::LineShown(int line) const {
  std::string_view text = lines_.Line(line - 1);
  // The mark is part of the document's first line and would otherwise end up inside the code
  // block.
  if (line == 1 && bom_) text.remove_prefix(kBomBytes);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return "```kxasm\n" + std::string(text) + "\n```\n";
}

// Looks in the built-in commands first, by name and then by number, and after that among the names
// the script gives with .opcode. Hover and SignatureHelp both depend on it, so they describe a
// word alike.
std::optional<KxsAnalysis::CommandMeaning> KxsAnalysis::Meaning(std::string_view word) const {
  CommandMeaning m;
  const kxasm::CommandInfo* info = kxasm::FindCommand(word);
  // Only a word that starts with a digit is tried as an opcode number. This keeps out the prefixed
  // forms ImmediateCount also reads, such as u8:3.
  if (!info && !word.empty() && word[0] >= '0' && word[0] <= '9') {
    int opcode = ImmediateCount(word);  // the same digits, decimal or hex
    if (opcode >= 0) info = kxasm::FindCommand(opcode);
  }
  if (info) {
    m.name = info->name;
    // A layout that does not parse still leaves a usable meaning; callers then show the name
    // without operands.
    m.hasLayout = ParseLayout(info->layout, &m.words);
    const CommandDoc* doc = FindCommandDoc(info->opcode);
    m.about = "Opcode " + std::to_string(info->opcode) + " (" + Hex(info->opcode) + ")." +
              (doc ? std::string("\n\n") + doc->summary : std::string());
    return m;
  }
  for (size_t i = 0; i < result_.opcodes.size(); ++i) {
    const kxasm::OpcodeDef& def = result_.opcodes[i];
    if (def.name != word) continue;
    m.name = def.name;
    // Without a declared layout the parser is not called and words stays empty.
    m.hasLayout = def.hasLayout && ParseLayout(def.layout, &m.words);
    m.about = "The game's opcode " + std::to_string(def.opcode) + " (" + Hex(def.opcode) + "), named at line " +
              std::to_string(def.line) + ":\n" + LineShown(def.line);
    return m;
  }
  return std::nullopt;
}

std::optional<HoverText> KxsAnalysis::Hover(BytePos at) const {
  auto [line, column] = KxasmPlace(at);
  const kxasm::CommandSpan* command = CommandOn(line);
  // The command word is tested before NameUnder, so a command gets its usage line as well as its
  // description. If it has no known meaning, the hover ends here without trying the name tables.
  if (command && Within(command->at, line, column)) {
    std::optional<CommandMeaning> m = Meaning(command->name);
    if (!m) return std::nullopt;
    std::string usage = m->hasLayout ? Usage(m->name, m->words, nullptr) : m->name;
    return HoverText{RangeOf(command->at), "```kxasm\n" + usage + "\n```\n" + m->about};
  }
  std::optional<NameAt> name = NameUnder(at);
  if (!name) return std::nullopt;
  const kxasm::NamedSpan* def = DefinitionOf(*name);
  // An opcode name away from the command position is described by the text of Meaning alone, with
  // no usage line.
  if (!name->label) {
    std::optional<CommandMeaning> m = Meaning(name->span->name);
    if (!m) return std::nullopt;
    return HoverText{RangeOf(name->span->at), m->about};
  }
  std::string text = "Label `" + name->span->name + "`";
  text += def ? ", defined at line " + std::to_string(def->at.line) + ":\n" + LineShown(def->at.line)
              : ": not defined in this file.";
  return HoverText{RangeOf(name->span->at), text};
}

std::vector<Completion> KxsAnalysis::Complete(BytePos at) const {
  auto [line, column] = KxasmPlace(at);
  std::vector<Completion> out;
  const kxasm::CommandSpan* command = CommandOn(line);
  auto typed = [&](int fromColumn) { return ByteRange{Place(line, fromColumn), at}; };
  // The end of the command word still counts as typing it. For a command at column 9 with length
  // 3, columns up to 12 offer commands and 13 onwards offers operands. A line without a command
  // always offers commands.
  bool commandPlace = !command || column <= command->at.column + command->at.length;
  if (commandPlace) {
    // The replaced range runs from the start of the command word to the cursor, so text to the
    // right of the cursor stays. With the cursor before the command, nothing is replaced and the
    // choice is inserted.
    ByteRange replace = command && column >= command->at.column ? typed(command->at.column) : ByteRange{at, at};
    for (const kxasm::CommandInfo& c : kxasm::Commands()) {
      std::vector<LayoutWord> words;
      ParseLayout(c.layout, &words);
      const CommandDoc* doc = FindCommandDoc(c.opcode);
      out.push_back({c.name, CompletionKind::kCommand, Usage(c.name, words, nullptr), doc ? doc->summary : "", c.name,
                     replace});
    }
    for (const kxasm::OpcodeDef& def : result_.opcodes)
      out.push_back({def.name, CompletionKind::kOpcodeName,
                     ".opcode " + def.name + " " + std::to_string(def.opcode) + (def.hasLayout ? " " + def.layout : ""),
                     "", def.name, replace});
    for (const char* keyword : {"not", ".opcode", ".byte"})
      out.push_back({keyword, CompletionKind::kKeyword, "", "", keyword, replace});
    return out;
  }
  // An operand: labels, as @name (or only the name after an '@' already typed), and
  // the end of a list.
  const kxasm::SourceSpan* operand = nullptr;
  // command cannot be null here, because a null one made commandPlace true and returned above.
  // Without a break the last match wins, so where two operands touch, the later one is completed.
  for (const kxasm::SourceSpan& s : command->operands)
    if (Within(s, line, column)) operand = &s;
  bool afterAt = operand && TextOf(*operand).substr(0, 1) == "@";
  // With "@sk" starting at column 5, the range begins at column 6 and the bare label name goes in,
  // so the '@' is not doubled.
  ByteRange replace = operand ? typed(operand->column + (afterAt ? 1 : 0)) : ByteRange{at, at};
  for (const kxasm::NamedSpan& label : result_.symbols.labels) {
    std::string text = afterAt ? label.name : "@" + label.name;
    out.push_back({text, CompletionKind::kLabel, "label at line " + std::to_string(label.at.line), "", text, replace});
  }
  // After an '@' only a label name can follow, so "end" is left out.
  if (!afterAt) out.push_back({"end", CompletionKind::kKeyword, "the end of a list", "", "end", replace});
  return out;
}

// On the definition itself this returns that same place; a name without a definition gives
// nothing.
std::optional<ByteRange> KxsAnalysis::Definition(BytePos at) const {
  std::optional<NameAt> name = NameUnder(at);
  if (!name) return std::nullopt;
  const kxasm::NamedSpan* def = DefinitionOf(*name);
  if (!def) return std::nullopt;
  return RangeOf(def->at);
}

std::vector<ByteRange> KxsAnalysis::References(BytePos at, bool withDefinition) const {
  std::optional<NameAt> name = NameUnder(at);
  return name ? Places(*name, withDefinition) : std::vector<ByteRange>{};
}

// Checks only that a label or opcode name is under the cursor. The error limit and the new name
// are judged later, in Rename.
std::optional<RenameTarget> KxsAnalysis::PrepareRename(BytePos at) const {
  std::optional<NameAt> name = NameUnder(at);
  if (!name) return std::nullopt;
  return RenameTarget{RangeOf(name->span->at), name->span->name};
}

RenameEdits KxsAnalysis::Rename(BytePos at, std::string_view newName) const {
  std::optional<NameAt> name = NameUnder(at);
  // The first field of the result is the message for a refusal, empty on success; a refusal
  // carries no edits.
  if (!name) return {"no label or .opcode name here", {}};
  // Past the error limit the assembler stops reading, so some uses would be missed.
  if (result_.errors.size() >= kxasm::kMaxErrors)
    return {"too many errors in this file to find every use: fix some first", {}};
  // Whether the new name is one the assembler takes is the assembler's to say.
  std::string name_(newName);
  // The probe defines the new name in a text of its own, as a label or as an .opcode line, so
  // errors in the document cannot affect the verdict.
  kxasm::Result probe = kxasm::Assemble(name->label ? name_ + ":\n" : ".opcode " + name_ + " 1\n");
  const auto& made = name->label ? probe.symbols.labels : probe.symbols.opcodes;
  // Exactly one symbol with exactly the given name must come out. A new name with a line break
  // such as "x:" then "y" would define two labels and is refused.
  if (made.size() != 1 || made[0].name != newName)
    return {"'" + name_ + "' cannot be " + (name->label ? "a label name" : "an opcode name"), {}};
  // Renaming to the same name skips the clash search, which would otherwise find the name's own
  // definition. Clashes are looked for only among names of the same kind.
  if (newName != name->span->name) {
    for (const kxasm::NamedSpan& def : name->label ? result_.symbols.labels : result_.symbols.opcodes)
      if (def.name == newName)
        return {"'" + name_ + "' is already defined at line " + std::to_string(def.at.line), {}};
  }
  return {"", Places(*name, true)};
}

std::optional<Signature> KxsAnalysis::SignatureHelp(BytePos at) const {
  auto [line, column] = KxasmPlace(at);
  const kxasm::CommandSpan* command = CommandOn(line);
  // Uses the same border as Complete: up to the end of the command word there is no operand to
  // describe.
  if (!command || column <= command->at.column + command->at.length) return std::nullopt;
  std::optional<CommandMeaning> m = Meaning(command->name);
  if (!m || !m->hasLayout || m->words.empty()) return std::nullopt;
  Signature sig;
  // Fills the parameter offsets along with the label, so they always refer to this very string.
  sig.label = Usage(m->name, m->words, &sig.parameters);
  sig.documentation = m->about;
  std::vector<std::string_view> operands;
  // Counts the operands that end before the cursor. With one-character operands at columns 5 and
  // 7, a cursor at 6 still touches the first and gives 0, 7 gives 1, and 9 gives 2, the place of
  // an operand not yet typed.
  size_t index = 0;
  for (const kxasm::SourceSpan& s : command->operands) {
    operands.push_back(TextOf(s));
    if (s.column + s.length < column) index = operands.size();  // the cursor is past this one
  }
  // Equals words.size() when the cursor stands past everything the layout takes.
  sig.active = static_cast<int>(WordOf(m->words, operands, index));
  return sig;
}

std::vector<Symbol> KxsAnalysis::Symbols() const {
  std::vector<Symbol> out;
  // The full range starts at byte 0, before any byte-order mark, so it encloses the selection
  // range of the name on that line.
  auto wholeLine = [&](const kxasm::SourceSpan& s) {
    int line = s.line - 1;
    return ByteRange{{line, 0}, {line, static_cast<int>(lines_.Line(line).size())}};
  };
  for (const kxasm::NamedSpan& label : result_.symbols.labels)
    out.push_back({label.name, "label", SymbolKind::kLabel, wholeLine(label.at), RangeOf(label.at)});
  // The name's place and its opcode come from two lists paired by index, so both must keep the
  // same order. The double bound stops at the shorter one.
  for (size_t i = 0; i < result_.symbols.opcodes.size() && i < result_.opcodes.size(); ++i) {
    const kxasm::NamedSpan& name = result_.symbols.opcodes[i];
    const kxasm::OpcodeDef& def = result_.opcodes[i];
    out.push_back({name.name, "opcode " + std::to_string(def.opcode) + (def.hasLayout ? " " + def.layout : ""),
                   SymbolKind::kOpcodeName, wholeLine(name.at), RangeOf(name.at)});
  }
  // Labels and opcode names were appended as two groups; sorting by the name's position puts them
  // in document order.
  std::sort(out.begin(), out.end(), [](const Symbol& a, const Symbol& b) {
    return a.selection.start.line != b.selection.start.line ? a.selection.start.line < b.selection.start.line
                                                            : a.selection.start.column < b.selection.start.column;
  });
  return out;
}

}  // namespace

// The workspace goes unused, since a .kxs result depends on its own text alone. The returned
// object keeps a reference to lines, which the caller must keep alive.
std::unique_ptr<Analysis> AnalyseKxs(std::string_view text, const LineIndex& lines, const Workspace&) {
  return std::make_unique<KxsAnalysis>(text, lines);
}

}  // namespace kxls
