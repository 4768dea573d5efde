#include "engine/interpreter.h"

#include "engine/code_buffer.h"
#include "engine/operand_bounds.h"
#include "engine/operands.h"
#include "engine/retirement.h"
#include "host/fault_guard.h"

namespace krix {

GroupHandlerFn HandlerGroupTable[kGroupCount];
CommandHandler ExtendedOpcodeTable[kExtendedSlots];

// Operand layouts of the registered commands. There are few, so a slot holds an
// index into a small pool (0: the command has none) rather than a layout of its own.
static constexpr int kLayoutPoolSize = 64;
static OperandLayout layoutPool[kLayoutPoolSize];
static int layoutsUsed = 0;
static uint8_t layoutOfSlot[kExtendedSlots];

uint32_t HoldAtCommand(HostScriptRecord* record, int32_t commandIp) {
  record->ip = commandIp;
  return 1;
}

// A game record has no tail to keep the reason in. Holds are rare: kept out of line,
// so that each place that holds pays for one call only.
static inline uint32_t HoldFor(HostScriptRecord* record, int32_t commandIp, Reason reason) {
  if (AddonScript* addon = AsAddon(record)) NoteHoldReason(addon, reason);
  return HoldAtCommand(record, commandIp);
}

__attribute__((noinline)) uint32_t HoldAtCommand(HostScriptRecord* record, int32_t commandIp, Reason reason) {
  ReportScript(record, commandIp, reason);
  return HoldFor(record, commandIp, reason);
}

__attribute__((noinline)) uint32_t HoldAtCommand(HostScriptRecord* record, int32_t commandIp, Reason reason,
                                                 uint32_t detail) {
  ReportScript(record, commandIp, reason, detail);
  return HoldFor(record, commandIp, reason);
}

// Rare, like holds: out of line.
__attribute__((noinline)) void ContainedAt(HostScriptRecord* record, int32_t commandIp, Reason reason,
                                           uint32_t detail) {
  ReportScript(record, commandIp, reason, detail);
  if (AddonScript* addon = AsAddon(record)) NoteContained(addon, reason);
}

// ---- control flow ----
//
// Jump target rules: a non-negative target is an absolute offset in ScriptSpace; a
// negative target -n is byte n of the script's own code, which for an add-on lives in
// a heap buffer at baseOffset and for a host script at kHostLabelBase.
//
// The game's own scripts take the short paths below. An add-on's jump, jump-if-false
// and subroutine call go through AddonControlFlow, which keeps them inside the code.

static inline uint32_t HostJump(HostScriptRecord* r) {
  const int32_t t = static_cast<int32_t>(ParamArray[0]);
  r->ip = t >= 0 ? t : static_cast<int32_t>(static_cast<uint32_t>(kHostLabelBase) - static_cast<uint32_t>(t));
  return 0;
}

// The target operand must lie inside the code, and a negative target must name one of
// its bytes; otherwise the script holds on the command before anything changes. A
// not-taken jump-if-false does not use its target, so only its operand is checked.
// Absolute targets are the game's script memory and are left alone.
__attribute__((noinline)) static uint32_t AddonControlFlow(AddonScript* r, uint32_t op) {
  const int32_t at = CommandIp(r);
  if (op == kOpGosub && r->gosubDepth >= kGosubEntries) return HoldAtCommand(r, at, Reason::kHeldGosubStackFull);
  const CodeExtent code = ExtentOf(r);
  if (code.Holds(at)) {
    if (!ValueFits(CodeAt(r->ip), 0, code.Left(r->ip))) return HoldAtCommand(r, at, Reason::kHeldPastEnd);
  }
  CollectParams(r, 1);
  if (op == kOpJumpIfFalse && r->condResult) return 0;
  const int32_t t = static_cast<int32_t>(ParamArray[0]);
  const uint32_t distance = 0u - static_cast<uint32_t>(t);
  if (t < 0 && !LabelInside(code, distance)) return HoldAtCommand(r, at, Reason::kHeldLabelOutside, distance);
  if (op == kOpGosub) r->gosubStack[r->gosubDepth++] = r->ip;
  r->ip = t >= 0 ? t : static_cast<int32_t>(static_cast<uint32_t>(r->baseOffset) + distance);
  return 0;
}

// A seventh nested call has no return slot: the script is held on the call rather
// than have gosubStack written past its end or its return address lost.
__attribute__((noinline)) static uint32_t GosubStackFull(HostScriptRecord* r) {
  return HoldAtCommand(r, CommandIp(r), Reason::kHeldGosubStackFull);
}

__attribute__((noinline)) static uint32_t Jump(HostScriptRecord* r) {
  if (r->isAddon) return AddonControlFlow(AsAddon(r), kOpJump);
  CollectParams(r, 1);
  return HostJump(r);
}

__attribute__((noinline)) static uint32_t JumpIfFalse(HostScriptRecord* r) {
  if (r->isAddon) return AddonControlFlow(AsAddon(r), kOpJumpIfFalse);
  CollectParams(r, 1);
  return r->condResult ? 0 : HostJump(r);
}

// The stored return offset is absolute in ScriptSpace, so the host's own return
// opcode needs no knowledge of add-on scripts.
__attribute__((noinline)) static uint32_t Gosub(HostScriptRecord* r) {
  if (r->isAddon) return AddonControlFlow(AsAddon(r), kOpGosub);
  if (r->gosubDepth >= kGosubEntries) return GosubStackFull(r);
  CollectParams(r, 1);
  r->gosubStack[r->gosubDepth++] = r->ip;
  return HostJump(r);
}

// ---- the step ----

// An absolute target may lie anywhere in script memory, also where nothing is mapped:
// the fetch there is one of the fault guard's accesses, and the script stays on the
// command it could not fetch rather than end the game.
__attribute__((noinline, cold)) static uint32_t HoldWithoutCode(HostScriptRecord* r) {
  return HoldAtCommand(r, r->ip, Reason::kHeldCodeUnreadable);
}

// Fetch, decode, then one of the three control-flow opcodes or one indexed call of a
// group handler. Each control-flow opcode has a function of its own, reached by a
// plain jump, so that the path of a host opcode needs no saved registers.
__attribute__((always_inline)) static inline uint32_t Step(HostScriptRecord* r) {
  uint32_t word;
  if (!GuardedFetch16(CodeAt(r->ip), &word)) return HoldWithoutCode(r);
  r->notFlag = (word & kNegateBit) != 0;
  Advance(r, 2);
  const uint32_t op = word & kOpcodeMask;
  if (op == kOpJump) return Jump(r);
  if (op == kOpJumpIfFalse) return JumpIfFalse(r);
  if (op == kOpGosub) return Gosub(r);
  return HandlerGroupTable[op / 100](r, op);
}

// The step while ended records wait for their release: rare, and kept out of the
// common path. An ended record is only visited through a link the host read before it
// ended; it executes nothing more.
__attribute__((noinline)) static uint32_t StepWithRetiredPending(HostScriptRecord* record) {
  if (IsRetired(record)) return 1;
  NoteCommandStart(record);
  uint32_t result = Step(record);
  NoteCommandEnd(record, result);
  return result;
}

// Only extended commands end records (and a reload, which the host's own command
// reaches and which assumes nothing of the visit under way), so the end of a command
// that began with nothing pending is noted in DispatchExtended. The step starts on a
// cache line, so that its common path takes as few instruction fetches as it can
// (measured: about 0.2 ns of a host opcode's step rides on where it lies).
__attribute__((aligned(64))) uint32_t __thiscall ProcessCommand(HostScriptRecord* record) {
  if (__builtin_expect(RetiredRecordsPending(), 0)) return StepWithRetiredPending(record);
  return Step(record);
}

// ---- extended commands ----

static inline uint32_t ExtendedSlot(uint32_t opcode) {
  // One slot per opcode from 1500 up, with no gaps between the groups of 100.
  return opcode - kExtendedBase;
}

// An opcode with no registered handler must not run on into its operands as if they
// were commands: the script is held on it, and the host moves on to other scripts.
// For an add-on this is also where running off the end of the code stops: the guard
// tail after the last byte reads as such an opcode. The opcode goes with the report:
// it is what the author has to look for in the source.
__attribute__((noinline)) static uint32_t HoldWithoutCommand(HostScriptRecord* r, uint32_t opcode) {
  const int32_t at = CommandIp(r);
  if (const AddonScript* addon = AsAddon(r)) {
    const CodeExtent code = ExtentOf(addon);
    const uint32_t offset = static_cast<uint32_t>(at) - static_cast<uint32_t>(code.start);
    if (offset < code.size + kCodeGuardBytes && offset + 2 > code.size) return HoldAtCommand(r, at, Reason::kHeldPastEnd);
  }
  return HoldAtCommand(r, at, Reason::kHeldNoCommand, opcode);
}

// Only a command that stands in its code, with fewer bytes left than its operands can
// take (or operands counted by the script), is walked.
static inline bool MayReachPastEnd(const AddonScript* r, const OperandLayout& layout) {
  const CodeExtent code = ExtentOf(r);
  if (!code.Holds(CommandIp(r))) return false;
  return layout.reach == kUnboundedReach || code.Left(r->ip) < layout.reach;
}

// False (the script held) when an operand would reach past the end of the code.
__attribute__((noinline)) static bool OperandsFit(AddonScript* r, const OperandLayout& layout) {
  const OperandCheck check = CheckOperands(r, ExtentOf(r), layout);
  if (check.inside) return true;
  if (check.reason == Reason::kHeldCountPastEnd)
    HoldAtCommand(r, CommandIp(r), check.reason, check.detail);
  else
    HoldAtCommand(r, CommandIp(r), check.reason);
  return false;
}

// The end of a command, once its handler ran: it may have ended the first record of a
// while. Note whose visit it was, so that the release comes at the next visit rather
// than one visit later.
static inline uint32_t AfterHandler(HostScriptRecord* record, uint32_t result) {
  if (__builtin_expect(RetiredRecordsPending(), 0)) NoteCommandEnd(record, result);
  return result;
}

// An add-on's command, whose operands are checked against the end of its code first.
__attribute__((noinline)) static uint32_t RunAddonCommand(AddonScript* record, uint32_t slot, CommandHandler handler) {
  if (layoutOfSlot[slot]) {
    const OperandLayout& layout = layoutPool[layoutOfSlot[slot] - 1];
    if (MayReachPastEnd(record, layout) && !OperandsFit(record, layout)) return 1;
  }
  return AfterHandler(record, handler(record));
}

uint32_t __thiscall DispatchExtended(HostScriptRecord* record, uint32_t opcode) {
  const uint32_t slot = ExtendedSlot(opcode);
  CommandHandler handler = slot < static_cast<uint32_t>(kExtendedSlots) ? ExtendedOpcodeTable[slot] : nullptr;
  if (!handler) return HoldWithoutCommand(record, opcode);
  if (record->isAddon) return RunAddonCommand(AsAddon(record), slot, handler);
  return AfterHandler(record, handler(record));
}

int RegisterOpcode(uint32_t opcode, CommandHandler handler, const OperandLayout* layout) {
  if (opcode < static_cast<uint32_t>(kExtendedBase)) return 0;
  uint32_t slot = ExtendedSlot(opcode);
  if (slot >= static_cast<uint32_t>(kExtendedSlots) || ExtendedOpcodeTable[slot]) return 0;
  uint8_t layoutIndex = 0;
  if (layout) {
    int i = 0;
    while (i < layoutsUsed && std::memcmp(&layoutPool[i], layout, sizeof *layout) != 0) ++i;
    if (i == layoutsUsed) {
      if (layoutsUsed == kLayoutPoolSize) return 0;
      layoutPool[layoutsUsed++] = *layout;
    }
    layoutIndex = static_cast<uint8_t>(i + 1);
  }
  ExtendedOpcodeTable[slot] = handler;
  layoutOfSlot[slot] = layoutIndex;
  return 1;
}

}  // namespace krix
