#include "assembler.h"

#include "engine/bytecode.h"
#include "engine/operand_layout.h"

namespace kxasm::detail {

// ".opcode NAME NUMBER [LAYOUT...]" names one of the game's own opcodes for the rest
// of the file; with a layout, uses of the name are checked against it like KRIX's
// commands, and the disassembler decodes with it.
void Assembler::DefineOpcode(const std::vector<Token>& tokens, size_t k, bool negate, int lineNo) {
  const Token& directive = tokens[k];
  if (negate) {
    Error(lineNo, directive.column, "'.opcode' cannot be negated");
    return;
  }
  if (tokens.size() < k + 3) {
    Error(lineNo, directive.column, "'.opcode' takes a name and an opcode number, and then may give the operand layout");
    return;
  }
  const Token& name = tokens[k + 1];
  const Token& number = tokens[k + 2];
  bool good = true;
  if (!IsIdentifier(name.text) || name.text[0] == '.') {
    good = Error(lineNo, name.column, "bad command name " + Shown(name.text));
  } else {
    std::string key(name.text);
    if (OpcodeForName(key) >= 0 || defined_.count(key) || key == "not" || key == "end")
      good = Error(lineNo, name.column, "command name " + Shown(key) + " is already taken");
  }
  int64_t v = 0;
  if (!Ranged(number, lineNo, number.text, 0, krix::kOpcodeMask, "opcode", &v)) good = false;
  // A lone '-' says the opcode takes no operands, so that a use with one is refused;
  // with nothing after the number, its operands are not known and go unchecked.
  const bool none = tokens.size() > k + 3 && tokens[k + 3].text == kNoOperands;
  std::string layout;
  for (size_t i = k + 3 + none; i < tokens.size(); ++i) {
    if (!layout.empty()) layout += ' ';
    layout.append(tokens[i].text);
  }
  const krix::ParsedLayout parsed = krix::ParseLayout(layout);
  if (none && !layout.empty()) {
    good = Error(lineNo, tokens[k + 4].column, "'-' declares that the opcode has no operands: nothing may follow it");
  } else if (!parsed.ok()) {
    const std::string word = "operand '" + layout.substr(parsed.wordAt, parsed.wordSize) + "'";
    std::string why;
    switch (parsed.error) {
      case krix::LayoutError::kBadKind: why = word + ": the kind after ':' is one of v i f V Vi Vf N n a"; break;
      case krix::LayoutError::kBadName: why = word + " needs a name of letters, digits and '_'"; break;
      case krix::LayoutError::kNoCount: why = word + " has no count ('NAME:n') before it"; break;
      default:
        why = "at most " + std::to_string(krix::kMaxLayoutItems) + " operands, and " + word + " is one more";
        break;
    }
    good = Error(lineNo, tokens[k + 3].column, "bad operand layout: " + why);
  }
  if (!good) return;
  if (tokens.size() == k + 3)
    Warn(lineNo, directive.column,
         "'" + std::string(name.text) + "' has no operand layout, so its operands go unchecked: list them, or write '" +
             std::string(directive.text) + " " + std::string(name.text) + " " + std::string(number.text) + " " +
             kNoOperands + "' when it has none");
  defined_[std::string(name.text)] = result_.opcodes.size();
  result_.symbols.opcodes.push_back({std::string(name.text), SpanOf(name, lineNo)});
  result_.opcodes.push_back({std::string(name.text), static_cast<uint16_t>(v), layout, k + 3 < tokens.size(), lineNo});
}

}  // namespace kxasm::detail
