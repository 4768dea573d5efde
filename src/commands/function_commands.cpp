// call_script_function, return_from_script_function.
#include <cstring>

#include "commands/command_table.h"
#include "engine/allocation.h"
#include "engine/operands.h"

namespace krix {

static int32_t CommandStart(AddonScript* r) {
  return static_cast<int32_t>(static_cast<uint32_t>(r->ip) - 2);
}

// Frames live in the add-on tail of the record, which host records do not have:
// a host script is held on the command instead of having bytes past its 136 written.
// A frame that cannot be allocated holds the script too; the call is retried on the
// next pass. Arguments past the 16th are read and dropped: they have no local to go
// to that the return would restore.
uint32_t CallScriptFunction(AddonScript* r) {
  if (!r->isAddon) return HoldAtCommand(r, CommandStart(r));
  auto* frame = AllocateObject<CallFrame>();
  if (!frame) return HoldAtCommand(r, CommandStart(r));
  frame->prev = r->callFrames;
  std::memcpy(frame->savedLocals, r->locals, sizeof r->locals);
  r->callFrames = frame;

  CollectParams(r, 2);
  int32_t label = static_cast<int32_t>(ParamArray[0]);
  int32_t n = static_cast<int32_t>(ParamArray[1]);
  if (n != 0) CollectParams(r, n);
  std::memset(r->locals, 0, sizeof r->locals);
  for (int32_t i = 0; i < n && i < kLocalCount; ++i) r->locals[i] = ParamArray[i];
  frame->returnIp = r->ip;
  r->ip = static_cast<int32_t>(static_cast<uint32_t>(r->baseOffset) - static_cast<uint32_t>(label));
  return 0;
}

// A return without a call has nowhere to go: the script is held on it.
uint32_t ReturnFromScriptFunction(AddonScript* r) {
  if (!r->isAddon || !r->callFrames) return HoldAtCommand(r, CommandStart(r));
  CallFrame* frame = r->callFrames;
  CollectParams(r, 1);
  int32_t m = static_cast<int32_t>(ParamArray[0]);
  if (m != 0) CollectParams(r, m);
  std::memcpy(r->locals, frame->savedLocals, sizeof r->locals);
  r->ip = frame->returnIp;
  if (m != 0) StoreParams(r, m);
  r->callFrames = frame->prev;
  Release(frame);
  Advance(r, 1);
  return 0;
}

}  // namespace krix
