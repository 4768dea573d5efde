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
// by name are held to their operand layouts (command_info.h, engine/operand_layout.h);
// numbers are written as they stand. The parts of the assembler: assembler.h. Encoding is left to kx::Script (kx_builder.h), so tests that build
// bytecode in C++ and this assembler emit the very same bytes. Nothing here throws or
// aborts: every mistake in the input becomes a Diagnostic with its line and column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command_info.h"  // FindCommand, Commands

namespace kxasm {

struct Diagnostic {
  int line;    // 1-based
  int column;  // 1-based, in bytes
  std::string message;
  bool warning = false;
};

// Where the bytes of one command or .byte line start, and the source line that wrote
// them.
struct LineEntry {
  uint32_t offset;
  int line;
};

// A ".opcode NAME NUMBER [LAYOUT... or -]" line of the source.
struct OpcodeDef {
  std::string name;
  uint16_t opcode;
  std::string layout;  // words as engine/operand_layout.h tells; empty when none is given
  bool hasLayout;      // given, if only as kNoOperands (its layout then empty)
  int line;
};

// Where the source names things, for editors (go to definition, references, rename,
// hover, signature help). Filled as the lines are read, whether they assemble or not;
// lines after the error limit are not read and add nothing.
struct SourceSpan {
  int line;    // 1-based
  int column;  // 1-based, in bytes
  int length;  // in bytes
};
struct NamedSpan {
  std::string name;
  SourceSpan at;  // the name itself: no ':' after a label, no '@' before a use
};
struct CommandSpan {
  std::string name;                  // the command word as written, without 'not' or '!'
  SourceSpan at;                     // of that word
  std::vector<SourceSpan> operands;  // every token after it, as the tokenizer cut them
};
struct Symbols {
  std::vector<NamedSpan> labels;      // definitions, the first of each name only
  std::vector<NamedSpan> labelUses;   // @name operands
  std::vector<NamedSpan> opcodes;     // names given by .opcode lines that were accepted
  std::vector<NamedSpan> opcodeUses;  // commands written with such a name
  std::vector<CommandSpan> commands;  // each line's command, directive or number, in order
};

struct Result {
  bool ok = false;
  std::vector<uint8_t> code;           // empty unless ok
  std::vector<Diagnostic> errors;
  std::vector<Diagnostic> warnings;    // mistakes that still give code
  std::vector<LineEntry> lineMap;      // ascending by offset; empty unless ok
  std::vector<OpcodeDef> opcodes;      // in source order
  Symbols symbols;
};

// At most this many errors are collected before assembling stops.
inline constexpr size_t kMaxErrors = 50;

// The one layout word of an .opcode line for an opcode that takes no operands:
// ".opcode wait 1 -".
inline constexpr const char* kNoOperands = "-";

// ".opcode NAME NUMBER LAYOUT", as a source would declare it: kNoOperands for an
// empty layout, no word at all for none.
std::string OpcodeLineText(std::string_view name, int opcode, std::string_view layout, bool hasLayout);

Result Assemble(std::string_view source);

// "file:line:column: error: message" (or "warning:")
std::string FormatDiagnostic(std::string_view file, const Diagnostic& d);

// The command names the assembler knows (command_info.h): the host opcodes the
// library's step performs itself and the extended commands. -1 for any other name.
int OpcodeForName(std::string_view name);

// The text of the operand layout a named command is checked against
// ("address:i size:i ..."), or null for an opcode that has none.
const char* LayoutTextOf(int opcode);

// The listing of an assembled source: for each line its offset, its bytes (in hex,
// at most 8 a row) and its text.
std::string Listing(std::string_view source, const Result& result);

// Line map file. First line "# kxasm line map", then "OFFSET FILE:LINE" per entry,
// OFFSET in decimal.
std::string LineMapText(std::string_view file, const Result& result);
struct MapLine {
  uint32_t offset;
  std::string file;
  int line;
};
// False with a reason (and its line in the map) for text that is not a line map.
bool ParseLineMap(std::string_view text, std::vector<MapLine>* out, std::string* error);
// "dir/name.kx" -> "dir/name.map"; any other output name gets ".map" appended
// ("helper.x" -> "helper.x.map").
std::string MapPathFor(const std::string& outputPath);

}  // namespace kxasm
