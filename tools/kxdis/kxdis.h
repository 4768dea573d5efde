// kxdis: turns .kx bytecode back into kxasm text that assembles to the same bytes.
//
// Commands are decoded one after another from byte 0 (kx_decode.h). Jump and call
// targets that fall on a command become labels; the game's opcodes print by number,
// or by the names (and layouts) of .opcode lines; bytes that do not decode are kept
// as ".byte" lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx_decode.h"
#include "kxasm.h"

namespace kxdis {

// The text of a .kx file, and whether it assembles back to the file's bytes; when it
// does not, the first offset it does not give back and why.
struct Disassembly {
  std::string text;
  bool ok = false;
  uint32_t offset = 0;
  std::string why;
};
Disassembly DisassembleChecked(const std::vector<uint8_t>& code, const OpcodeNames* names);

// DisassembleChecked's text alone.
std::string Disassemble(const std::vector<uint8_t>& code, const OpcodeNames* names);

// The .opcode lines of a kxasm source; every other line is ignored. False, with the
// assembler's messages, when one of them is wrong.
bool ReadOpcodeNames(std::string_view source, OpcodeNames* out, std::vector<kxasm::Diagnostic>* errors);

}  // namespace kxdis
