// Decoding one command of .kx bytecode, and its text in the assembler's form.
//
// Decoding is the library's own walk over the command's layout (engine/operand_layout.h):
// a value takes the size its type byte gives (types 0 and 7-255: the type byte alone),
// a result slot takes 3 bytes for a variable and the type byte alone for anything
// else, and a list runs to its zero byte. The game's own opcodes have no layout unless an .opcode
// line gives one; their operands are guessed (typed operands, up to the next byte
// that cannot start one or the next command that decodes plainly), and `known` is
// false for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/operand_layout.h"

namespace kxdis {

// Names (and layouts) of the game's opcodes, as .opcode lines give them.
struct OpcodeName {
  std::string name;
  uint16_t opcode;
  std::string layout;  // words as engine/operand_layout.h tells
  bool hasLayout;
};
struct OpcodeNames {
  std::vector<OpcodeName> entries;
  const OpcodeName* Find(uint16_t opcode) const;
};

// How an operand takes part in its command: 'v' value, 'V' result variable, 'N' name
// field, 'n' count, 'a' counted value, 'l' list item, 'r' result of a script-function
// call, 'e' the zero byte that ends a list, 't' the target of a command that takes a
// label, '?' a guessed operand of a command without a layout.
struct Operand {
  uint8_t type;      // the type byte; 0 for a name field
  uint32_t value;    // the value bytes, zero-extended; 0 when there are none
  uint32_t offset;   // of the type byte (of the field, for a name)
  char role;
  std::string text;  // a name field's 8 bytes as they stand
  krix::NumberKind kind = krix::NumberKind::kEither;  // what its layout word wants
};

struct Instruction {
  uint32_t offset;
  uint32_t size;
  uint16_t word;     // as it stands in the code
  uint16_t opcode;   // bits 0-14 of word
  bool negated;      // bit 15
  bool known;        // decoded by a layout, not guessed
  std::string name;  // empty for a game opcode without a name
  std::vector<Operand> operands;
};

// Decodes the command at code[offset]. False when it does not fit within size (or
// fewer than 2 bytes are left); *out is then left as it was. Stops are offsets at
// which a guessed operand list must end (the disassembler's labels); may be null.
bool DecodeAt(const uint8_t* code, size_t size, size_t offset, const OpcodeNames* names, Instruction* out,
              const std::vector<uint32_t>* stops = nullptr);

// The bytes an instruction was decoded from.
std::vector<uint8_t> BytesOf(const Instruction& in);

// The forms a command may take, from the most readable.
enum class Form : uint8_t { kByName, kByNumber, kBytes };

struct FormatOptions {
  // Targets with a name: "-N" operands pointing at offset N print as "@name".
  const std::map<uint32_t, std::string>* labels = nullptr;
  Form plainest = Form::kByName;  // the most readable form allowed
};

// The command in the assembler's text form, which assembles back to BytesOf(in): by
// name when its operands pass the assembler's checks, else by opcode number, else
// (operands that have no text form) as ".byte" with the decoded command in a comment.
// Never in a form more readable than options.plainest.
std::string FormatInstruction(const Instruction& in, const FormatOptions& options = {});

}  // namespace kxdis
