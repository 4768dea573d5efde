#include "engine/interpreter.h"

#include "engine/retirement.h"
#include "engine/operands.h"

namespace krix {

GroupHandlerFn HandlerGroupTable[kGroupCount];
CommandHandler ExtendedOpcodeTable[kExtendedSlots];

uint32_t HoldAtCommand(AddonScript* record, int32_t commandIp) {
  record->ip = commandIp;
  return 1;
}

// Jump target rules: a non-negative target is an absolute offset in ScriptSpace; a
// negative target -n is byte n of the script's own code, which for an add-on lives in
// a heap buffer at baseOffset and for a host script at kHostLabelBase.
static inline uint32_t Jump(AddonScript* r) {
  int32_t t = static_cast<int32_t>(ParamArray[0]);
  if (t >= 0) {
    r->ip = t;
  } else {
    uint32_t base = r->isAddon ? static_cast<uint32_t>(r->baseOffset) : static_cast<uint32_t>(kHostLabelBase);
    r->ip = static_cast<int32_t>(base - static_cast<uint32_t>(t));
  }
  return 0;
}

// Fetch, decode, then either one of the three control-flow opcodes or one indexed call.
// Inlined into ProcessCommand, so that a host opcode costs the host a single call frame
// on the way to its group handler.
__attribute__((always_inline)) static inline uint32_t Step(AddonScript* r) {
  const int32_t start = r->ip;
  const uint16_t word = Load16(CodeAt(start));
  r->notFlag = static_cast<uint8_t>(word >> 15);
  Advance(r, 2);
  const uint32_t op = word & 0x7FFFu;
  if (op == kOpJump) {
    CollectParams(r, 1);
    return Jump(r);
  }
  if (op == kOpJumpIfFalse) {
    CollectParams(r, 1);
    return r->condResult ? 0 : Jump(r);
  }
  if (op == kOpGosub) {
    // A seventh nested call has no return slot: hold the script on the call rather
    // than write past gosubStack or lose the return address.
    if (r->gosubDepth >= kGosubEntries) return HoldAtCommand(r, start);
    CollectParams(r, 1);
    r->gosubStack[r->gosubDepth++] = r->ip;
    return Jump(r);
  }
  return HandlerGroupTable[op / 100](r, op);
}

// The step while ended records wait for their release: rare, and kept out of the
// common path. An ended record is only visited through a link the host read before it
// ended; it executes nothing more.
__attribute__((noinline)) static uint32_t StepWithRetiredPending(AddonScript* record) {
  if (IsRetired(record)) return 1;
  NoteCommandStart(record);
  uint32_t result = Step(record);
  NoteCommandEnd(record, result);
  return result;
}

uint32_t __thiscall ProcessCommand(AddonScript* record) {
  if (__builtin_expect(RetiredRecordsPending(), 0)) return StepWithRetiredPending(record);
  uint32_t result = Step(record);
  // This command may have ended the first record of a while: note whose visit it was,
  // so that the release comes at the next visit rather than one visit later.
  if (__builtin_expect(RetiredRecordsPending(), 0)) NoteCommandEnd(record, result);
  return result;
}

static inline uint32_t ExtendedSlot(uint32_t opcode) {
  // ((opcode - 1500) / 100) * 100 + opcode % 100, which is opcode - 1500 for every
  // opcode from 1500 up.
  return opcode - kExtendedBase;
}

// An opcode with no registered handler must not run on into its operands as if they
// were commands: the script is held on it, and the host moves on to other scripts.
uint32_t __thiscall DispatchExtended(AddonScript* record, uint32_t opcode) {
  uint32_t slot = ExtendedSlot(opcode);
  CommandHandler handler = slot < static_cast<uint32_t>(kExtendedSlots) ? ExtendedOpcodeTable[slot] : nullptr;
  if (!handler) return HoldAtCommand(record, static_cast<int32_t>(static_cast<uint32_t>(record->ip) - 2));
  return handler(record);
}

int RegisterOpcode(uint32_t opcode, CommandHandler handler) {
  if (opcode < static_cast<uint32_t>(kExtendedBase)) return 0;
  uint32_t slot = ExtendedSlot(opcode);
  if (slot >= static_cast<uint32_t>(kExtendedSlots) || ExtendedOpcodeTable[slot]) return 0;
  ExtendedOpcodeTable[slot] = handler;
  return 1;
}

}  // namespace krix
