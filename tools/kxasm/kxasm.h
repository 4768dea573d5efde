// kxasm: turns the text form of a script into .kx bytecode.
//
// One command per line, labels before it, operands after it:
//
//           get_this_script_record l:0  ; comment
//   check:  not is_key_pressed 0x20
//           jump_if_false @pressed
//           end_script_named "other.kx"
//   pressed:
//           end_this_script
//
// The text form is described for script authors in docs/kxasm.md. Commands written
// by name are held to their operand layouts; numbers are written as they stand.
// Encoding is left to kx::Script (kx_builder.h), so tests that build bytecode in C++
// and this assembler emit the very same bytes. Nothing here throws or aborts: every
// mistake in the input becomes a Diagnostic with its line and column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxasm {

struct Diagnostic {
  int line;    // 1-based
  int column;  // 1-based, in bytes
  std::string message;
};

struct Result {
  bool ok = false;
  std::vector<uint8_t> code;  // empty unless ok
  std::vector<Diagnostic> errors;
};

// At most this many errors are collected before assembling stops.
inline constexpr size_t kMaxErrors = 50;

Result Assemble(std::string_view source);

// "file:line:column: error: message"
std::string FormatDiagnostic(std::string_view file, const Diagnostic& d);

// The command names the assembler knows: the extended commands and the three host
// control-flow opcodes the library performs itself. Returns -1 for any other name.
int OpcodeForName(std::string_view name);

// The operand layout a named command is checked against ("address:v size:v ..."),
// or null for an opcode that has none.
const char* OperandLayout(int opcode);

}  // namespace kxasm
