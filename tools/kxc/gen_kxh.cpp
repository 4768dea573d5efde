// Writes the stand-in game's description (standin.kxh) from its opcode table, so
// that the table stays the one place the stand-in's opcodes are written down.
#include <cstdio>
#include <string>

#include "host_opcodes.h"

namespace {

// The type of a layout word's value. The word's own kind says int or float where it
// has one (a:i, var:Vf); only a word of either kind takes its type from the opcode's
// role, and without a role it stays any.
std::string TypeOf(const krix::LayoutItem& item, const std::string& role) {
  if (item.kind == krix::NumberKind::kInteger) return "int";
  if (item.kind == krix::NumberKind::kFloat) return "float";
  bool out = item.word == krix::OperandWord::kVariable;
  std::string word = role.substr(0, role.find(' '));
  if (word == "group") return "int";
  if (word == "to_float") return out ? "float" : "int";
  if (word == "to_int") return out ? "int" : "float";
  if (role.size() > 4 && role.compare(role.size() - 4, 4, " int") == 0) return "int";
  if (role.size() > 6 && role.compare(role.size() - 6, 6, " float") == 0) return "float";
  return "any";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_kxh OUT.kxh\n");
    return 2;
  }
  std::string t =
      "// The stand-in game's description for KRIX Script: its opcodes, their parameters\n"
      "// and the roles the compiler builds on. Written by the build from the stand-in's\n"
      "// opcode table; do not edit.\n";
  for (const host::HostOpcode& o : host::kHostOpcodes) {
    std::string role = o.role;
    t += "opcode " + std::string(o.name) + " " + std::to_string(o.opcode) + " (";
    // The table's layouts parse: host_opcodes.h asserts it at compile time.
    const krix::OperandLayout layout = krix::ParseLayout(o.layout).layout;
    for (int i = 0; i < layout.count; ++i) {
      const krix::LayoutItem& item = layout.items[i];
      t += (i ? ", " : "") + std::string(krix::LayoutWordName(o.layout, i)) + ": ";
      if (item.word == krix::OperandWord::kName) t += "text";
      else if (item.word == krix::OperandWord::kList) t += "list";
      else if (item.word == krix::OperandWord::kVariable) t += "out " + TypeOf(item, role);
      else t += TypeOf(item, role);
    }
    t += ")";
    if (o.test()) t += " test";
    if (!role.empty()) t += " role " + role;
    t += "\n";
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(t.data(), 1, t.size(), f) != t.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "gen_kxh: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
