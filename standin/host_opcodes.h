// The stand-in game's own opcodes (group 0, handled by the host itself), one row each:
//
//   X(opcode, name, Constant, "operand layout", flags, "role")
//
// the columns of the library's command rows (commands/command_rows.h), with the name
// of the constant host::op::kConstant where a row has its handler; layouts and flags
// in the words of engine/operand_layout.h and engine/bytecode.h. The tools take the
// names and layouts as .opcode lines would give them, docs/kxrun.md prints them as a
// ready-to-use .opcode block (a test holds it to this list), and the stand-in runs
// them by their constants. The role is what a compiler builds on, in the words of a
// game description's "role" clause ("add int", "group and 0 or 20 max 8"; empty for
// none): the stand-in's description, standin.kxh, is written from these rows. What
// each does is told in host_sim.h. A new opcode is one row.
#pragma once
#include <cstdint>

#include "engine/bytecode.h"
#include "engine/operand_layout.h"

#define STANDIN_HOST_OPCODES(X)                                          \
  X(0, nop, Nop, "", 0, "nop")                                           \
  X(1, wait, Wait, "", 0, "wait")                                        \
  X(3, end_host_script, EndHostScript, "", krix::kEndsScript, "")        \
  X(4, set, Set, "value:v var:V", 0, "assign")                           \
  X(8, add, Add, "a:i b:i var:Vi", 0, "add int")                         \
  X(9, sub, Sub, "a:i b:i var:Vi", 0, "sub int")                         \
  X(10, test_eq, TestEq, "a:v b:v", krix::kTest, "eq int")               \
  X(11, test_lt, TestLt, "a:i b:i", krix::kTest, "lt int")               \
  X(12, logic, Logic, "n:i", 0, "group and 0 or 20 max 8")               \
  X(13, reload, Reload, "site:v", 0, "")                                 \
  X(14, detach, Detach, "a:v b:v", 0, "")                                \
  X(15, show_text, ShowText, "key:N", 0, "")                             \
  X(16, mul, Mul, "a:i b:i var:Vi", 0, "mul int")                        \
  X(17, div, Div, "a:i b:i var:Vi", 0, "div int")                        \
  X(18, mod, Mod, "a:i b:i var:Vi", 0, "mod int")                        \
  X(20, host_power, Power, "base:f exponent:f var:Vf", 0, "")            \
  X(21, add_float, AddFloat, "a:f b:f var:Vf", 0, "add float")           \
  X(22, sub_float, SubFloat, "a:f b:f var:Vf", 0, "sub float")           \
  X(23, mul_float, MulFloat, "a:f b:f var:Vf", 0, "mul float")           \
  X(24, div_float, DivFloat, "a:f b:f var:Vf", 0, "div float")           \
  X(25, test_lt_float, TestLtFloat, "a:f b:f", krix::kTest, "lt float")  \
  X(26, test_eq_float, TestEqFloat, "a:f b:f", krix::kTest, "eq float")  \
  X(27, int_to_float, IntToFloat, "a:i var:Vf", 0, "to_float")           \
  X(28, float_to_int, FloatToInt, "a:f var:Vi", 0, "to_int")             \
  X(81, return, Return, "", 0, "")                                       \
  X(90, trace, Trace, "value:v", 0, "")

// The game's own jump, jump if false and subroutine call, which the tools already
// know by the library's names (the library performs them in its step). The stand-in
// keeps its own numbers for them: it is the game, and agrees with the library only
// where the scenarios check it.
#define STANDIN_STEP_OPCODES(X)                         \
  X(2, jump, Jump, "target:v", krix::kJumps, "")                         \
  X(77, jump_if_false, JumpIfFalse, "target:v", krix::kJumpsIfFalse, "") \
  X(80, gosub, Gosub, "target:v", krix::kGosub, "")

namespace host {

struct HostOpcode {
  const char* name;
  uint16_t opcode;
  const char* layout;
  uint16_t flags;
  const char* role;

  bool test() const { return (flags & krix::kTest) != 0; }
};

#define STANDIN_HOST_OPCODE_ROW(number, name, Constant, layout, flags, role) {#name, number, layout, flags, role},
inline constexpr HostOpcode kHostOpcodes[] = {STANDIN_HOST_OPCODES(STANDIN_HOST_OPCODE_ROW)};
#undef STANDIN_HOST_OPCODE_ROW

// A row whose layout the tools could not read fails the compile.
constexpr bool HostOpcodeLayoutsParse() {
  for (const HostOpcode& o : kHostOpcodes)
    if (!krix::ParseLayout(o.layout).ok()) return false;
  return true;
}
static_assert(HostOpcodeLayoutsParse());

namespace op {
#define STANDIN_OPCODE_CONSTANT(number, name, Constant, layout, flags, role) inline constexpr uint16_t k##Constant = number;
STANDIN_HOST_OPCODES(STANDIN_OPCODE_CONSTANT)
STANDIN_STEP_OPCODES(STANDIN_OPCODE_CONSTANT)
#undef STANDIN_OPCODE_CONSTANT
}  // namespace op

}  // namespace host
