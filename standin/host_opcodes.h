// The stand-in game's own opcodes (group 0, handled by the host itself) for script
// authors and the tools: name, number and operand layout in the words of the
// assembler's .opcode lines (commands/command_rows.h). docs/kxrun.md prints them as a
// ready-to-use .opcode block, and a test holds it to this table. What each does is
// told in host_sim.h.
#pragma once
#include <cstdint>

namespace host {

struct HostOpcode {
  const char* name;
  uint16_t opcode;
  const char* layout;
};

inline constexpr HostOpcode kHostOpcodes[] = {
    {"nop", 0, ""},
    {"wait", 1, ""},
    {"end_host_script", 3, ""},
    {"set", 4, "value:v var:V"},
    {"add", 8, "a:v b:v var:V"},
    {"test_eq", 10, "a:v b:v"},
    {"test_lt", 11, "a:v b:v"},
    {"logic", 12, "n:v"},
    {"reload", 13, "site:v"},
    {"detach", 14, "a:v b:v"},
    {"show_text", 15, "key:N"},
    {"host_power", 20, "base:f exponent:f var:V"},
    {"return", 81, ""},
    {"trace", 90, "value:v"},
};

}  // namespace host
