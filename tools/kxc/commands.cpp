#include "commands.h"

#include "command_info.h"

namespace krs {

namespace {

// A parameter's type from its layout word: the rows say which inputs take integers
// or floats only, and which kind a result variable receives.
Type TypeOf(krix::NumberKind kind, Type either) {
  switch (kind) {
    case krix::NumberKind::kInteger: return Type::kInt;
    case krix::NumberKind::kFloat: return Type::kFloat;
    default: return either;
  }
}

}  // namespace

const std::vector<CommandSig>& KrixCommands() {
  static const std::vector<CommandSig> sigs = [] {
    std::vector<CommandSig> out;
    for (const kx::CommandInfo& c : kx::Commands()) {
      if (c.opcode < 1500) continue;  // jump, jump_if_false, gosub: the compiler's own
      CommandSig s;
      s.name = c.name;
      s.opcode = c.opcode;
      s.test = c.Has(krix::kTest);
      s.endsScript = c.Has(krix::kEndsScript);
      std::string_view text = c.layout;
      size_t from = 0;
      for (int i = 0; i < c.parsed.count; ++i) {
        std::string_view word = krix::layout_text::WordAt(text, &from);
        const krix::LayoutItem& item = c.parsed.items[i];
        Param p;
        p.name = std::string(word.substr(0, word.find(':')));
        switch (item.word) {
          case krix::OperandWord::kValue: p.type = TypeOf(item.kind, Type::kAny); break;
          case krix::OperandWord::kVariable:
            // A result the row leaves open (an address, a raw read) is taken as an
            // integer: that is what scripts do with it.
            p.out = true;
            p.type = TypeOf(item.kind, Type::kInt);
            break;
          case krix::OperandWord::kName: p.form = Param::kText; p.type = Type::kAny; break;
          default: s.special = true; break;
        }
        s.params.push_back(p);
      }
      out.push_back(std::move(s));
    }
    return out;
  }();
  return sigs;
}

}  // namespace krs
