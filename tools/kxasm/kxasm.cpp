/*
 * Turns source text into bytecode in one pass over its lines, then makes the checks that need the
 * whole script. Line cuts a line into tokens, records its labels and has Command and Operand read
 * the rest; the result goes to Emit for its bytes, or to StandIn when something in it was wrong.
 * Labels may be used before they are defined, so ResolveTargets and CheckFlow wait until the
 * reading is over. The steps share script_, labels_ and result_, and Run hands over code only when
 * no error was collected.
 */
#include "kxasm.h"

#include <algorithm>

#include "assembler.h"
#include "command_info.h"
#include "engine/bytecode.h"

namespace kxasm::detail {

// The result is false even when a full list drops the message, so a caller can write "return
// Error(...)" or "good = Error(...)".
bool Assembler::Error(int line, int column, std::string message) {
  if (!Full()) result_.errors.push_back({line, column, std::move(message)});
  return false;
}

void Assembler::Warn(int line, int column, std::string message) {
  result_.warnings.push_back({line, column, std::move(message), true});
}

// A command by name or number. *checked tells whether its operands are to be held to
// *layout: they are for a name that has a layout, never for a number.
bool Assembler::Command(const Token& t, int lineNo, int* opcode, bool* negate, std::string* layout, bool* checked) {
  std::string_view text = t.text;
  int column = t.column;
  // "not !name" arrives here with *negate already set and is refused, not taken as a double
  // negation.
  if (!text.empty() && text[0] == '!') {
    if (*negate) return Error(lineNo, column, "command is negated twice");
    *negate = true;
    text.remove_prefix(1);
    ++column;
    // Also keeps text[0] below from reading an empty view after a lone '!'.
    if (text.empty()) return Error(lineNo, t.column, "'!' must stand directly before a command name");
  }
  if (IsDigit(text[0])) {
    int64_t v;
    Number n = ParseInteger(text, &v);
    if (n == Number::kBad) return Error(lineNo, column, "bad opcode number " + Shown(text));
    // v is looked at only when the number was not too big. 40000 (0x9C40) is refused because its
    // bit 15 would negate the command's test.
    if (n == Number::kTooBig || v > krix::kOpcodeMask)
      return Error(lineNo, column, "opcode " + std::string(text) + " is out of range 0-32767");
    *opcode = static_cast<int>(v);
    return true;
  }
  if (const CommandInfo* c = FindCommand(text)) {
    *opcode = c->opcode;
    *layout = c->layout;
    *checked = true;
    return true;
  }
  // defined_ holds indexes into result_.opcodes, which stay right when that vector grows. The
  // table is searched first, so its names win over these.
  auto it = defined_.find(std::string(text));
  if (it != defined_.end()) {
    const OpcodeDef& def = result_.opcodes[it->second];
    result_.symbols.opcodeUses.push_back({it->first, {lineNo, column, static_cast<int>(text.size())}});
    *opcode = def.opcode;
    *layout = def.layout;
    *checked = def.hasLayout;
    return true;
  }
  std::vector<std::string_view> names;
  for (const CommandInfo& c : Commands()) names.push_back(c.name);
  for (const auto& [name, index] : defined_) names.push_back(name);
  std::string best = NearestName(text, names);
  std::string hint = best.empty() ? "" : "; did you mean '" + best + "'?";
  return Error(lineNo, column, "unknown command " + Shown(text) + hint);
}

void Assembler::Line(std::string_view line, int lineNo) {
  std::vector<Token> tokens;
  Tokenize(line, lineNo, &tokens);
  size_t k = 0;
  bool good = true;
  // Several labels may stand on one line: "a: b: wait" gives a and b the same offset. A lone ':'
  // is too short for a label and goes on as the command word.
  for (; k < tokens.size(); ++k) {
    std::string_view s = tokens[k].text;
    if (tokens[k].bad || s.size() < 2 || s.back() != ':' || s[0] == '"') break;
    std::string_view name = s.substr(0, s.size() - 1);
    if (!IsIdentifier(name)) {
      good = Error(lineNo, tokens[k].column, "bad label name " + Shown(name));
      continue;
    }
    // emplace leaves an existing entry alone, so after a duplicate the first definition stays the
    // one that targets refer to.
    auto [it, fresh] = labels_.emplace(std::string(name), LabelDef{script_.size(), lineNo, tokens[k].column});
    if (!fresh) {
      good = Error(lineNo, tokens[k].column,
                   "label " + Shown(name) + " is already defined at line " + std::to_string(it->second.line));
      continue;
    }
    script_.label(std::string(name));
    result_.symbols.labels.push_back({std::string(name), {lineNo, tokens[k].column, static_cast<int>(name.size())}});
  }
  if (k == tokens.size()) return;

  int opcode = -1;
  bool negate = false;
  bool rawBytes = false;
  std::string layout;
  bool checked = false;
  if (tokens[k].bad) {
    StandIn(-1, {}, lineNo, tokens[k].column);
    return;
  }
  if (tokens[k].text == "not") {
    negate = true;
    if (++k == tokens.size()) {
      Error(lineNo, tokens[k - 1].column, "'not' needs a command after it");
      return;
    }
  }
  {
    const Token& word = tokens[k];
    bool bang = word.text.size() > 1 && word.text[0] == '!';
    // bang counts as 0 or 1 here: "!wait" at column 5 with length 5 becomes the name "wait" at
    // column 6 with length 4. The span is stored before the command is looked up, so editors get
    // unknown commands too.
    CommandSpan span{std::string(word.text.substr(bang)), SpanOf(word, lineNo), {}};
    span.at.column += bang;
    span.at.length -= bang;
    for (size_t i = k + 1; i < tokens.size(); ++i) span.operands.push_back(SpanOf(tokens[i], lineNo));
    result_.symbols.commands.push_back(std::move(span));
  }
  if (tokens[k].text == ".opcode") {
    DefineOpcode(tokens, k, negate, lineNo);
    return;
  }
  if (tokens[k].text == ".byte") {
    if (negate) {
      Error(lineNo, tokens[k].column, "'.byte' cannot be negated");
      return;
    }
    // opcode stays -1, so Emit writes no opcode word, only the operand bytes.
    rawBytes = true;
  } else if (tokens[k].bad || !Command(tokens[k], lineNo, &opcode, &negate, &layout, &checked)) {
    good = false;
  }
  const Token& command = tokens[k];
  std::vector<Item> items;
  // A wrong operand does not end the loop, so the others on the line are still checked. It is
  // missing from items, though, which is why the layout check below needs good.
  for (++k; k < tokens.size() && !Full(); ++k) {
    Item item{};
    if (tokens[k].bad || !Operand(tokens[k], lineNo, rawBytes, &item)) {
      good = false;
      continue;
    }
    items.push_back(std::move(item));
  }
  // A command of the table written by number is not held to its layout, but what the
  // layout tells of it still serves the checks over the whole script.
  LayoutFacts facts;
  const CommandInfo* row = opcode >= 0 ? FindCommand(opcode) : nullptr;
  // In the unchecked case the result is dropped and the line is emitted either way. Emit then uses
  // only facts.count, for a function return; a call's results are taken from checked commands
  // alone.
  if (good && checked) good = CheckLayout(command, layout, items, lineNo, true, &facts);
  else if (good && row) CheckLayout(command, row->layout, items, lineNo, false, &facts);
  if (good) Emit(opcode, negate, items, lineNo, command.column, checked, facts);
  else StandIn(opcode, items, lineNo, command.column);
}

// If the error limit stopped the reading, labels further down are absent from labels_, but Error
// drops the false "unknown label" messages that follow.
void Assembler::ResolveTargets() {
  for (const LabelRef& ref : refs_) {
    auto it = labels_.find(ref.name);
    if (it == labels_.end()) {
      Error(ref.line, ref.column, "unknown label " + Shown(ref.name));
    } else if (it->second.offset == 0) {
      Error(ref.line, ref.column,
            "label " + Shown(ref.name) +
                " is at byte 0 and cannot be a target (-0 is the absolute offset 0); put a command before it");
    }
  }
  // w.error is an index into the errors in the order they were found, so this must run before Run
  // sorts them. The bounds test covers an index with no stored error behind it.
  for (const BareWord& w : bareWords_) {
    if (labels_.count(w.name) && w.error < result_.errors.size())
      result_.errors[w.error].message = Shown(w.name) + " is a label: write @" + w.name + " for its offset";
  }
}

Result Assembler::Run(std::string_view source) {
  // A byte-order mark, as some editors write at the start of a UTF-8 file.
  if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
  int lineNo = 0;
  size_t pos = 0;
  // With <=, an empty source still gives one line, and so does the empty rest after a final
  // newline. At the last line eol is source.size(), so pos becomes one more and the loop ends.
  while (pos <= source.size() && !Full()) {
    size_t eol = source.find('\n', pos);
    if (eol == std::string_view::npos) eol = source.size();
    // Stops at the largest int, as counting on would overflow.
    if (lineNo < 0x7FFFFFFF) ++lineNo;
    Line(source.substr(pos, eol - pos), lineNo);
    pos = eol + 1;
  }
  ResolveTargets();
  // Past the error limit the rest of the file was not read: its flow is not known.
  if (!Full()) CheckFlow();
  auto byPlace = [](const Diagnostic& a, const Diagnostic& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  };
  // The whole-script checks add their messages after those of the lines, so sorting puts them in
  // place; a stable sort keeps messages for one spot in the order they were found.
  std::stable_sort(result_.errors.begin(), result_.errors.end(), byPlace);
  std::stable_sort(result_.warnings.begin(), result_.warnings.end(), byPlace);
  // kx::Script keeps its mistakes as text without a place, hence 1:1. It is asked only when
  // nothing better placed was reported.
  if (result_.errors.empty() && !script_.ok()) result_.errors.push_back({1, 1, script_.error()});
  result_.ok = result_.errors.empty();
  if (result_.ok) {
    result_.code = script_.bytes();
  } else {
    result_.lineMap.clear();
  }
  // result_ is a member, so without std::move it would be copied. It is spent afterwards: one
  // Assembler serves one Run.
  return std::move(result_);
}

}  // namespace kxasm::detail

namespace kxasm {

const char* LayoutTextOf(int opcode) {
  const CommandInfo* c = FindCommand(opcode);
  return c ? c->layout : nullptr;
}

int OpcodeForName(std::string_view name) {
  const CommandInfo* c = FindCommand(name);
  // -1 cannot be mistaken for an opcode, as those start at 0.
  return c ? c->opcode : -1;
}

std::string OpcodeLineText(std::string_view name, int opcode, std::string_view layout, bool hasLayout) {
  std::string line = ".opcode " + std::string(name) + " " + std::to_string(opcode);
  // An empty layout and no layout differ: "-" declares that there are no operands, while leaving
  // the word out leaves the operands unchecked.
  if (hasLayout) line.append(" ").append(layout.empty() ? std::string_view(kNoOperands) : layout);
  return line;
}

Result Assemble(std::string_view source) { return detail::Assembler().Run(source); }

std::string FormatDiagnostic(std::string_view file, const Diagnostic& d) {
  return std::string(file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) +
         (d.warning ? ": warning: " : ": error: ") + d.message;
}

}  // namespace kxasm
