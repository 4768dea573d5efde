// Writes the stand-in game's description (standin.kxh) from its opcode table, so
// that the table stays the one place the stand-in's opcodes are written down.
#include <cstdio>
#include <string>

#include "host_opcodes.h"

namespace {

// A layout word's parameter, typed by the opcode's role where the role says a type.
std::string ParamText(const std::string& word, const std::string& role) {
  size_t colon = word.find(':');
  std::string name = word.substr(0, colon);
  char kind = colon == std::string::npos ? 'v' : word[colon + 1];
  std::string type = "any";
  if (role.size() > 4 && role.compare(role.size() - 4, 4, " int") == 0) type = "int";
  if (role.size() > 6 && role.compare(role.size() - 6, 6, " float") == 0) type = "float";
  if (role == "group") type = "int";
  if (role == "to_float") type = kind == 'V' ? "float" : "int";
  if (role == "to_int") type = kind == 'V' ? "int" : "float";
  switch (kind) {
    case 'f': return name + ": float";
    case 'V': return name + ": out " + type;
    case 'N': return name + ": text";
    default: return name + ": " + type;
  }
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
    std::string roleWord = role.substr(0, role.find(' '));
    t += "opcode " + std::string(o.name) + " " + std::to_string(o.opcode) + " (";
    std::string layout = o.layout;
    size_t pos = 0;
    bool first = true;
    while (pos < layout.size()) {
      size_t end = layout.find(' ', pos);
      if (end == std::string::npos) end = layout.size();
      if (end > pos) {
        t += (first ? "" : ", ") + ParamText(layout.substr(pos, end - pos), roleWord == "group" ? "group" : role);
        first = false;
      }
      pos = end + 1;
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
