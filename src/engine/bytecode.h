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

// The host opcodes the library performs itself (jump, jump if false, subroutine
// call), so that add-on scripts can use targets counted from their own first byte.
inline constexpr uint16_t kOpJump = 2;
inline constexpr uint16_t kOpJumpIfFalse = 77;
inline constexpr uint16_t kOpGosub = 80;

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
