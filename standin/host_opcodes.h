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
  // What a compiler builds on, in the words of a game description's "role" clause
  // ("add int", "group and 0 or 20 max 8"); empty for an opcode with no role. The
  // stand-in's description (standin.kxh) is written from this table.
  const char* role = "";
  bool test = false;  // sets the condition
};

inline constexpr HostOpcode kHostOpcodes[] = {
    {"nop", 0, "", "nop"},
    {"wait", 1, "", "wait"},
    {"end_host_script", 3, ""},
    {"set", 4, "value:v var:V", "assign"},
    {"add", 8, "a:v b:v var:V", "add int"},
    {"sub", 9, "a:v b:v var:V", "sub int"},
    {"test_eq", 10, "a:v b:v", "eq int", true},
    {"test_lt", 11, "a:v b:v", "lt int", true},
    {"logic", 12, "n:v", "group and 0 or 20 max 8"},
    {"reload", 13, "site:v"},
    {"detach", 14, "a:v b:v"},
    {"show_text", 15, "key:N"},
    {"mul", 16, "a:v b:v var:V", "mul int"},
    {"div", 17, "a:v b:v var:V", "div int"},
    {"mod", 18, "a:v b:v var:V", "mod int"},
    {"host_power", 20, "base:f exponent:f var:V"},
    {"add_float", 21, "a:f b:f var:V", "add float"},
    {"sub_float", 22, "a:f b:f var:V", "sub float"},
    {"mul_float", 23, "a:f b:f var:V", "mul float"},
    {"div_float", 24, "a:f b:f var:V", "div float"},
    {"test_lt_float", 25, "a:f b:f", "lt float", true},
    {"test_eq_float", 26, "a:f b:f", "eq float", true},
    {"int_to_float", 27, "a:v var:V", "to_float"},
    {"float_to_int", 28, "a:f var:V", "to_int"},
    {"return", 81, ""},
    {"trace", 90, "value:v"},
};

}  // namespace host
