#include "assembler.h"
#include "engine/bytecode.h"

namespace kxasm::detail {

// The bytes of one command or .byte line, and what the checks over the whole script
// need to know of it: its flags, the label it takes, its results and its count, as
// its layout told them.
void Assembler::Emit(int opcode, bool negate, const std::vector<Item>& items, int lineNo, int column, bool named,
                     const LayoutFacts& facts) {
  const CommandInfo* row = opcode >= 0 ? FindCommand(opcode) : nullptr;
  Instr instr{script_.size(), 0, lineNo, column, opcode, static_cast<uint16_t>(row ? row->flags : 0),
              row != nullptr, {}, -1, -1};
  if (opcode >= 0) script_.op(static_cast<uint16_t>(opcode), negate);
  for (const Item& item : items) {
    switch (item.kind) {
      case Kind::kInt32: script_.i32(static_cast<int32_t>(static_cast<uint32_t>(item.value))); break;
      case Kind::kFloat: script_.f32(item.f); break;
      case Kind::kGlobal: script_.gvar(static_cast<uint16_t>(item.value)); break;
      case Kind::kLocal: script_.lvar(static_cast<uint16_t>(item.value)); break;
      case Kind::kU8: script_.i8(static_cast<uint8_t>(item.value)); break;
      case Kind::kU16: script_.i16(static_cast<uint16_t>(item.value)); break;
      case Kind::kName: script_.name(item.text.c_str()); break;
      case Kind::kEnd: script_.end(); break;
      case Kind::kByte: script_.raw({static_cast<uint8_t>(item.value)}); break;
      case Kind::kTarget:
        refs_.push_back({item.text, lineNo, item.column});
        script_.target(item.text);
        break;
    }
  }
  instr.size = script_.size() - instr.offset;
  if (instr.size == 0) return;
  if ((instr.flags & krix::kTakesLabel) && !items.empty() && items[0].kind == Kind::kTarget)
    instr.target = items[0].text;
  if (named && (instr.flags & krix::kCallsFunction)) {
    instr.results = facts.results;
    instr.count = facts.count;
    instr.counted = facts.counted;
    instr.countColumn = facts.countColumn;
  }
  // A positive target is an offset in the game's script memory, not in this file:
  // legal, and now and then meant (into the game's own code), but mostly a label's
  // offset written by hand. i32: says it is meant.
  if (named && (instr.flags & krix::kTakesLabel) && !items.empty() && items[0].kind == Kind::kInt32 &&
      !items[0].typed && items[0].value > 0)
    Warn(lineNo, items[0].column,
         "target " + items[0].text + " is positive: the absolute offset " + items[0].text +
             " of the game's script memory, not a place in this script (write @label for one, or i32:" +
             items[0].text + " when the absolute offset is meant)");
  if (opcode >= kx::FirstCommandOpcode() && !row)
    Warn(lineNo, column,
         "opcode " + std::to_string(opcode) + " has no command: every opcode from " +
             std::to_string(kx::FirstCommandOpcode()) + " up is KRIX's, and a script that reaches this one is held");
  if (instr.flags & krix::kReturnsFromFunction) instr.returns = facts.count;
  if (named && (instr.flags & krix::kNamesRunningScript)) {
    for (const Item& item : items) {
      if (item.kind == Kind::kName && item.text.size() == static_cast<size_t>(krix::kNameSize))
        Warn(lineNo, item.column,
             "name " + Shown(item.text) + " has 8 characters and never matches: a script's name is the first " +
                 std::to_string(krix::kNameSize - 1) + " characters of its file name");
    }
  }
  result_.lineMap.push_back({static_cast<uint32_t>(instr.offset), lineNo});
  instrs_.push_back(std::move(instr));
}

// A line that gave an error still stands in the flow of the script, with no bytes
// and nothing known of its results or returns, so that the checks over the whole
// script see the file as its author wrote it and report their mistakes beside the
// others. What cannot be told (a command not known) is taken as a game opcode, which
// the checks never warn about.
void Assembler::StandIn(int opcode, const std::vector<Item>& items, int lineNo, int column) {
  const CommandInfo* row = opcode >= 0 ? FindCommand(opcode) : nullptr;
  Instr instr{script_.size(), 0, lineNo, column, opcode, static_cast<uint16_t>(row ? row->flags : 0),
              row != nullptr, {}, -1, -1};
  if ((instr.flags & krix::kTakesLabel) && !items.empty() && items[0].kind == Kind::kTarget)
    instr.target = items[0].text;
  instrs_.push_back(std::move(instr));
}

}  // namespace kxasm::detail
