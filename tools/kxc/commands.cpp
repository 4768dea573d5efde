#include "commands.h"

#include "command_info.h"

namespace krs {

namespace {

// The rows say "a value" or "a variable" without a type where the command reads
// or writes a float through it; until the rows carry their own kinds, these are the
// float results.
bool FloatResult(std::string_view name) {
  return name == "get_float_result" || name == "power" || name == "log_to_base";
}

}  // namespace

const std::vector<CommandSig>& KrixCommands() {
  static const std::vector<CommandSig> sigs = [] {
    std::vector<CommandSig> out;
    for (const kxasm::CommandInfo& c : kxasm::Commands()) {
      if (c.opcode < 1500) continue;  // jump, jump_if_false, gosub: the compiler's own
      CommandSig s;
      s.name = c.name;
      s.opcode = c.opcode;
      s.test = c.opcode == 1518;  // is_key_pressed, the one test of KRIX's own
      s.endsScript = c.opcode == 1500;
      std::vector<kxasm::LayoutWord> words;
      std::string why;
      kxasm::ParseLayout(c.layout, &words, &why);
      for (const kxasm::LayoutWord& w : words) {
        Param p;
        p.name = w.label;
        switch (w.kind) {
          case 'v': p.type = Type::kAny; break;
          case 'f': p.type = Type::kFloat; break;
          case 'V':
            p.out = true;
            p.type = FloatResult(s.name) ? Type::kFloat : Type::kInt;
            break;
          case 'N': p.form = Param::kText; p.type = Type::kAny; break;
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
