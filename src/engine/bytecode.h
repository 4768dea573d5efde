// Facts of the bytecode itself, shared by the library and the tools (assembler,
// disassembler, builder). Plain constants only, no host types, so that the tools can
// include it when they are built for the machine that builds the library.
#pragma once
#include <cstdint>

namespace krix {

// The type byte in front of every typed operand, and the value bytes after it
// (little-endian):
//
//   kOperandEnd     0   ends a variable-length list     no value
//   kOperandInt32   1   32-bit integer                  4 bytes
//   kOperandGlobal  2   global variable                 u16 byte offset into ScriptSpace
//   kOperandLocal   3   local variable                  u16 slot index
//   kOperandU8      4   8-bit integer, zero-extended    1 byte
//   kOperandU16     5   16-bit integer, zero-extended   2 bytes
//   kOperandFloat   6   single-precision float bits     4 bytes
//   7 to 255            nothing                         no value
enum OperandType : uint8_t {
  kOperandEnd = 0,
  kOperandInt32 = 1,
  kOperandGlobal = 2,
  kOperandLocal = 3,
  kOperandU8 = 4,
  kOperandU16 = 5,
  kOperandFloat = 6,
};

// Value bytes after the type byte; 0 for the types that carry no value.
inline constexpr uint32_t OperandValueSize(uint8_t type) {
  switch (type) {
    case kOperandInt32:
    case kOperandFloat: return 4;
    case kOperandGlobal:
    case kOperandLocal:
    case kOperandU16: return 2;
    case kOperandU8: return 1;
    default: return 0;
  }
}

// Bytes one operand takes in the code, type byte included: read as a value
// (CollectParams) and as a variable (StoreParams, which takes only the type byte of
// anything but a variable).
inline constexpr uint32_t ValueOperandBytes(uint8_t type) { return 1 + OperandValueSize(type); }
inline constexpr uint32_t VariableOperandBytes(uint8_t type) {
  return type == kOperandGlobal || type == kOperandLocal ? 3 : 1;
}

// What a command does to the flow of its script, and what its operands mean beyond
// their kinds. The tools (assembler checks and flow analysis, disassembler labels,
// the runner's watch) read these, never a command's name, so a new command of one
// of these kinds needs its row alone.
enum CommandFlag : uint16_t {
  kEndsScript = 1 << 0,           // ends the script that runs it; nothing after it runs
  kEndsNamedScript = 1 << 1,      // ends the script its name field names, maybe its own
  kStartsScript = 1 << 2,         // starts the add-on its name field names
  kNamesRunningScript = 1 << 3,   // its name field is matched against running scripts' names
  kTakesLabel = 1 << 4,           // its first operand is a jump target (a label)
  kJumps = 1 << 5,                // always goes on at its target
  kJumpsIfFalse = 1 << 6,         // goes on at its target when the condition is false
  kGosub = 1 << 7,                // goes on at its target and comes back after itself
  kCallsFunction = 1 << 8,        // calls a script function at its label; its results follow
  kReturnsFromFunction = 1 << 9,  // returns from a script function to after the call
  kCallsNative = 1 << 10,         // calls native code at an address operand
  kCallsMethod = 1 << 11,         // ... with an object operand as `this`
  kTest = 1 << 12,                // sets the condition (negated by the opcode's bit 15)
  kAccessesMemory = 1 << 13,      // reads or writes the game's memory at an address operand
};

// The host opcodes the library's step performs itself, so that add-on scripts can use
// targets counted from their own first byte; the same columns as the command rows
// (commands/command_rows.h), with the constant's name where a row has its handler:
//
//   X(opcode, name, Constant, "operand layout", flags)   ->   kOpConstant
#define KRIX_STEP_OPCODES(X)                                           \
  X(2, jump, Jump, "target:v", kJumps | kTakesLabel)                   \
  X(77, jump_if_false, JumpIfFalse, "target:v", kJumpsIfFalse | kTakesLabel) \
  X(80, gosub, Gosub, "target:v", kGosub | kTakesLabel)

#define KRIX_STEP_OPCODE_CONSTANT(op, name, Constant, layout, flags) inline constexpr uint16_t kOp##Constant = op;
KRIX_STEP_OPCODES(KRIX_STEP_OPCODE_CONSTANT)
#undef KRIX_STEP_OPCODE_CONSTANT

// Bit 15 of an opcode word negates the command's test; bits 0-14 are the opcode.
inline constexpr uint16_t kNegateBit = 0x8000;
inline constexpr uint16_t kOpcodeMask = 0x7FFF;

// The local area of a record: 16 locals, saved across script-function calls, and 2
// extra slots after them; a type-3 operand indexes all 18.
inline constexpr int kLocalCount = 16;
inline constexpr int kExtraSlotCount = 2;
inline constexpr int kLocalSlots = kLocalCount + kExtraSlotCount;

// A script name field: 8 raw bytes of text, no type byte.
inline constexpr int kNameSize = 8;

}  // namespace krix
