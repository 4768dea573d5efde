// call_script_function, return_from_script_function.
#include <cstring>

#include "commands/command_table.h"
#include "engine/allocation.h"
#include "engine/operand_bounds.h"
#include "engine/operands.h"

namespace krix {

// Open calls one record may have. A frame takes about 80 bytes of heap, so a function
// that calls itself without end stops at about 8 MB instead of taking the game's
// memory; real scripts nest a few dozen deep at most.
inline constexpr uint32_t kMaxCallFrames = 100000;

// Every refusal holds the script on the call with nothing changed, so that it is
// tried again on the next pass (a frame may be had by then) and shows on the debug
// channel once:
//   - a host script: frames live in the add-on tail of the record, which host records
//     do not have, so bytes past their 136 would be written;
//   - a label that names no byte of the script's code (either sign: the label always
//     counts from the code's first byte);
//   - a chain already kMaxCallFrames deep;
//   - no memory for the frame.
// The operands, up to the last argument, were checked against the end of the code
// before the handler ran. Arguments past the 16th are read and dropped: they have no
// local to go to that the return would restore.
uint32_t CallScriptFunction(HostScriptRecord* record) {
  const int32_t at = CommandIp(record);
  if (!record->isAddon) return HoldAtCommand(record, at, Reason::kHeldHostScript);
  AddonScript* r = AsAddon(record);
  CollectParams(r, 2);
  const int32_t label = static_cast<int32_t>(ParamArray[0]);
  const int32_t n = static_cast<int32_t>(ParamArray[1]);
  const uint32_t distance = 0u - static_cast<uint32_t>(label);
  if (!LabelInside(ExtentOf(r), distance)) return HoldAtCommand(r, at, Reason::kHeldLabelOutside, distance);
  const uint32_t depth = r->callFrames ? r->callFrames->depth + 1 : 1;
  if (depth > kMaxCallFrames) return HoldAtCommand(r, at, Reason::kHeldFrameLimit, kMaxCallFrames);
  auto* frame = AllocateObject<CallFrame>();
  if (!frame) return HoldAtCommand(r, at, Reason::kHeldNoMemory);
  frame->prev = r->callFrames;
  frame->depth = depth;
  std::memcpy(frame->savedLocals, r->locals, sizeof r->locals);
  r->callFrames = frame;

  if (n != 0) CollectParams(r, n);
  std::memset(r->locals, 0, sizeof r->locals);
  for (int32_t i = 0; i < n && i < kLocalCount; ++i) r->locals[i] = ParamArray[i];
  frame->returnIp = r->ip;
  r->ip = static_cast<int32_t>(static_cast<uint32_t>(r->baseOffset) + distance);
  return 0;
}

// A return without a call has nowhere to go, and a host script has no frames: both
// hold. So does a return whose m result variables (and the zero byte after them) at
// the caller's call would reach past the end of the code; it holds before anything
// is restored, so the function can still be seen as it was.
uint32_t ReturnFromScriptFunction(HostScriptRecord* record) {
  const int32_t at = CommandIp(record);
  if (!record->isAddon) return HoldAtCommand(record, at, Reason::kHeldHostScript);
  AddonScript* r = AsAddon(record);
  CallFrame* frame = r->callFrames;
  if (!frame) return HoldAtCommand(r, at, Reason::kHeldReturnWithoutCall);
  CollectParams(r, 1);
  int32_t m = static_cast<int32_t>(ParamArray[0]);
  if (m != 0) CollectParams(r, m);
  if (!ResultVariablesInside(ExtentOf(r), frame->returnIp, m))
    return HoldAtCommand(r, at, Reason::kHeldCountPastEnd, static_cast<uint32_t>(m));
  std::memcpy(r->locals, frame->savedLocals, sizeof r->locals);
  r->ip = frame->returnIp;
  if (m != 0) StoreParams(r, m);
  r->callFrames = frame->prev;
  Release(frame);
  Advance(r, 1);
  return 0;
}

}  // namespace krix
