#include <algorithm>

#include "assembler.h"
#include "engine/bytecode.h"

namespace kxasm::detail {

// The commands that may come next after instruction i, by index; instrs_.size()
// stands for "past the last byte". A game opcode or data is taken to go on with the
// next command (most do, and what it does is not known here). With enterCalls
// false, a script-function call goes on after itself only, as when its function has
// returned. What a command does is read from its row's flags.
std::vector<size_t> Assembler::Successors(size_t i, bool enterCalls) const {
  const Instr& in = instrs_[i];
  std::vector<size_t> next;
  const bool calls = (in.flags & krix::kCallsFunction) != 0;
  const bool goesToLabel = (in.flags & krix::kTakesLabel) && (enterCalls || !calls);
  auto label = in.target.empty() ? labels_.end() : labels_.find(in.target);
  if (goesToLabel && label != labels_.end()) {
    size_t k = IndexAt(label->second);
    if (k < instrs_.size() || label->second.offset >= script_.size()) next.push_back(k);
  }
  const bool ends = in.flags & (krix::kJumps | krix::kEndsScript | krix::kReturnsFromFunction);
  if (!ends) next.push_back(i + 1);
  return next;
}

// The instruction a label names, or instrs_.size() for none; they stand in ascending
// order of offset. Lines that gave an error take no bytes, so several may share an
// offset: the label names the first on its own line or after it.
size_t Assembler::IndexAt(const LabelDef& label) const {
  auto it = std::lower_bound(instrs_.begin(), instrs_.end(), label.offset,
                             [](const Instr& in, size_t at) { return in.offset < at; });
  while (it != instrs_.end() && it->offset == label.offset && it->line < label.line) ++it;
  return it != instrs_.end() && it->offset == label.offset ? static_cast<size_t>(it - instrs_.begin())
                                                           : instrs_.size();
}

namespace {

// The name of a row's count operand, as its messages call it.
std::string CountName(const CommandInfo& row) {
  for (int i = 0; i < row.parsed.count; ++i)
    if (row.parsed.items[i].word == krix::OperandWord::kCount) return std::string(krix::LayoutWordName(row.layout, i));
  return "n";
}

}  // namespace

// Checks that need the whole script: code that can run past its last byte, and the
// result counts of script-function calls against the returns their functions reach.
void Assembler::CheckFlow() {
  if (instrs_.empty()) return;
  std::vector<bool> seen(instrs_.size() + 1);
  std::vector<size_t> work = {0};
  std::vector<size_t> runsOff;
  while (!work.empty()) {
    size_t i = work.back();
    work.pop_back();
    if (seen[i] || i >= instrs_.size()) continue;
    seen[i] = true;
    for (size_t n : Successors(i, true)) {
      // Running on after a game opcode or data is a guess: it may well end the
      // script's turn or jump.
      if (n >= instrs_.size() && instrs_[i].known) runsOff.push_back(i);
      work.push_back(n);
    }
  }
  std::sort(runsOff.begin(), runsOff.end());
  runsOff.erase(std::unique(runsOff.begin(), runsOff.end()), runsOff.end());
  for (size_t i : runsOff) {
    const Instr& in = instrs_[i];
    bool jump = !in.target.empty() && i + 1 < instrs_.size();
    Warn(in.line, in.column,
         jump ? "jumps to the end of the code: the script runs past its last byte there"
              : "the script can run past its last byte after this command: end it with end_this_script or a jump");
  }

  // The returns a function can reach, found once per function.
  struct Returns {
    std::vector<const Instr*> known;
    bool unknown = false;  // a return whose count is a variable
  };
  std::map<size_t, Returns> byFunction;
  auto reach = [&](size_t start) -> const Returns& {
    auto [it, fresh] = byFunction.try_emplace(start);
    if (!fresh) return it->second;
    std::vector<bool> visited(instrs_.size() + 1);
    std::vector<size_t> stack = {start};
    while (!stack.empty()) {
      size_t i = stack.back();
      stack.pop_back();
      if (i >= instrs_.size() || visited[i]) continue;
      visited[i] = true;
      const Instr& in = instrs_[i];
      if (in.flags & krix::kReturnsFromFunction) {
        if (in.returns < 0) it->second.unknown = true;
        else it->second.known.push_back(&in);
        continue;
      }
      for (size_t n : Successors(i, false)) stack.push_back(n);
    }
    return it->second;
  };
  for (const Instr& call : instrs_) {
    if (!(call.flags & krix::kCallsFunction) || call.results < 0 || call.target.empty()) continue;
    auto label = labels_.find(call.target);
    if (label == labels_.end()) continue;
    const Returns& returns = reach(IndexAt(label->second));
    std::vector<const Instr*> agree, differ;
    for (const Instr* r : returns.known) (r->returns == call.results ? agree : differ).push_back(r);
    bool unknownReturn = returns.unknown;
    std::sort(differ.begin(), differ.end(), [](const Instr* a, const Instr* b) { return a->offset < b->offset; });
    // When every return the function can reach gives another count, the bytes after
    // the call are wrong whichever return runs.
    bool certain = !differ.empty() && agree.empty() && !unknownReturn;
    // Arguments and result variables look alike: when every return gives one count,
    // the operands written may well be right and the argument count wrong. Say so at
    // the count, once.
    bool oneCount = certain && call.count >= 0;
    for (const Instr* r : differ) oneCount = oneCount && r->returns == differ[0]->returns;
    const int operands = call.counted + call.results;
    const CommandInfo* row = FindCommand(call.opcode);
    for (const Instr* r : differ) {
      std::string message = row->name + std::string(" has ") + std::to_string(call.results) + " result variable" +
                            (call.results == 1 ? "" : "s") + ", but its function can return " +
                            std::to_string(r->returns) + " value" + (r->returns == 1 ? "" : "s") + " at line " +
                            std::to_string(r->line);
      if (oneCount && operands >= r->returns) {
        const int arguments = operands - r->returns;
        message += "; if the " + std::to_string(operands) + " operands before the end are " +
                   std::to_string(arguments) + " argument" + (arguments == 1 ? "" : "s") + " and " +
                   std::to_string(r->returns) + " result variable" + (r->returns == 1 ? "" : "s") + ", '" +
                   CountName(*row) + "' must be " + std::to_string(arguments) + ", not " + std::to_string(call.count);
        Error(call.line, call.countColumn, message);
        break;
      }
      if (certain) Error(call.line, call.column, message);
      else Warn(call.line, call.column, message);
    }
  }
}

}  // namespace kxasm::detail
