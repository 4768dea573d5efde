// Keeping an add-on script's reads inside its own code.
//
// An add-on's code lives in a heap buffer followed by a guard tail (code_buffer.h).
// Nothing here runs per command: the fetch and the operand readers stay unchecked,
// and the guard makes a fetch past the last byte decode as an opcode with no command,
// which holds. What the guard alone cannot stop is checked where it can happen:
//   - a jump, subroutine call or script-function call to a label: the label must
//     name a byte of the code (LabelInside);
//   - an extended command whose operands could reach past the end: one that stands
//     near the end, or one whose operand count or list length comes from the script.
//     Its operands are walked before its handler runs, and a command with one cut
//     off holds (CheckOperands);
//   - the readers of zero-ended lists, which stop where the code ends.
// The game's own scripts are never checked; nor is an add-on command that stands
// outside its code, in the game's script memory reached by an absolute jump.
#pragma once
#include <cstdint>

#include "engine/code_buffer.h"
#include "engine/debug_channel.h"
#include "engine/operand_layout.h"
#include "engine/operands.h"
#include "engine/script_record.h"

namespace krix {

// Where an add-on's code lies, in ip terms.
struct CodeExtent {
  int32_t start;  // ip of byte 0
  uint32_t size;

  // ip lies on a byte of the code.
  bool Holds(int32_t ip) const { return static_cast<uint32_t>(ip) - static_cast<uint32_t>(start) < size; }
  // Bytes from ip to the end of the code (only meaningful when ip is in it or at its end).
  uint32_t Left(int32_t ip) const { return static_cast<uint32_t>(start) + size - static_cast<uint32_t>(ip); }
  // ip lies in the code or just past its last byte: a reader standing there is
  // bounded by the code's end.
  bool Bounds(int32_t ip) const { return static_cast<uint32_t>(ip) - static_cast<uint32_t>(start) <= size; }
};

// The code of an add-on record: from baseOffset (where its labels count from, the
// buffer's offset in ScriptSpace) for the buffer's size; empty for a record without a
// buffer (retired add-ons have none). Not for the game's own records: their 136
// bytes have no such fields.
inline CodeExtent ExtentOf(const AddonScript* r) {
  return {r->baseOffset, r->codeBuffer ? CodeSize(r->codeBuffer) : 0};
}

// The operand at p[at], read as a value or as a variable, ends within the `left` bytes
// that remain of the code from p.
inline bool ValueFits(const uint8_t* p, uint32_t at, uint32_t left) {
  return at < left && ValueOperandBytes(p[at]) <= left - at;
}
inline bool VariableFits(const uint8_t* p, uint32_t at, uint32_t left) {
  return at < left && VariableOperandBytes(p[at]) <= left - at;
}

// A negative target -n names byte n of the code: it must be one of its bytes. The
// target is taken as the unsigned distance from the code's first byte, so that a
// target of 0x80000000 or any other value outside the code is refused alike.
inline bool LabelInside(const CodeExtent& code, uint32_t distance) { return distance < code.size; }

// What walking a command's operands found.
struct OperandCheck {
  Reason reason;    // meaningful only when !inside
  uint32_t detail;  // the count, for kHeldCountPastEnd
  bool inside;
};

// Walks the operands of the command whose operands start at r->ip (an add-on record
// whose command stands in `code`, laid out as operand_layout.h tells) without reading
// a byte past the code's end. Counts are the values the handler will see: a count
// operand that carries no value leaves the parameter slot as it was, and so does the
// walk. Result variables are left for the return, which checks them itself.
OperandCheck CheckOperands(const AddonScript* r, const CodeExtent& code, const OperandLayout& layout);

// True when `n` variables starting at `ip` and one more byte (the zero after a
// script-function call's results) lie inside the code.
bool ResultVariablesInside(const CodeExtent& code, int32_t ip, int32_t n);

}  // namespace krix
