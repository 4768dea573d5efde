// The game's script VM: its operand reader and writer, the condition fold, its own
// command step, and its group handlers. Group 0 runs the host opcodes told in
// host_sim.h; every other group only records the call.
#include <cmath>
#include <cstring>
#include <utility>

#include "game_state.h"
#include "host_sim.h"

namespace host {

namespace {

// Governs only the Call entries made by RecordGroup; the counters below run regardless.
bool recordGroupCalls = true;
uint64_t groupCalls[15];

uint8_t* SS() { return reinterpret_cast<uint8_t*>(Build().scriptSpace); }
uint32_t* HP() { return reinterpret_cast<uint32_t*>(Build().paramArray); }

// Locals are 4-byte slots inside the record. The index is not checked here, so callers compare it
// with 18 first.
uint8_t* LocalSlot(HostRecord* r, uint32_t index) {
  return reinterpret_cast<uint8_t*>(r) + offsetof(HostRecord, locals) + 4 * index;
}

// The host's operand reader: the same encoding the plug-in reads.
void HostCollect(HostRecord* r, int n) {
  uint8_t* ss = SS();
  // Each operand is a type byte followed by its data, and ip moves past both. The bytes 04 05 put
  // 5 in the parameter and advance ip by 2. Operands beyond kParamSlots are still decoded, so ip
  // stays in step, but their values are dropped.
  for (int i = 0; i < n; ++i) {
    uint8_t type = ss[r->ip++];
    uint32_t v;
    switch (type) {
      case 1:
      case 6:
        v = Load32(ss + r->ip);
        r->ip += 4;
        break;
      case 2:
        v = Load32(ss + Load16(ss + r->ip));
        r->ip += 2;
        break;
      case 3: {
        uint16_t index = Load16(ss + r->ip);
        r->ip += 2;
        // A local index of 18 or more reads as 0, with its two bytes consumed all the same.
        v = index < 18 ? Load32(LocalSlot(r, index)) : 0;
        break;
      }
      case 4:
        v = ss[r->ip];
        r->ip += 1;
        break;
      case 5:
        v = Load16(ss + r->ip);
        r->ip += 2;
        break;
      default:
        // An unknown type consumes only its type byte and leaves the parameter with its earlier
        // value.
        continue;
    }
    if (i < kParamSlots) HP()[i] = v;
  }
}

// Writes the first n parameters to the destinations encoded at ip, so it must run after
// HostCollect has moved past the source operands. Only globals (type 2) and locals (type 3) are
// written; for another type just the type byte is consumed.
void HostStore(HostRecord* r, int n) {
  uint8_t* ss = SS();
  for (int i = 0; i < n; ++i) {
    uint8_t type = ss[r->ip++];
    uint32_t v = i < kParamSlots ? HP()[i] : 0;
    if (type == 2) {
      Store32(ss + Load16(ss + r->ip), v);
      r->ip += 2;
    } else if (type == 3) {
      uint16_t index = Load16(ss + r->ip);
      r->ip += 2;
      if (index < 18) Store32(LocalSlot(r, index), v);
    }
  }
}

// Merges one test into condResult, after applying the opcode's negation. State 0 replaces the
// result, 1 to 8 combine with AND, 21 to 28 with OR, and the state counts down on each fold. From
// 22, two folds are ORed in: 22 becomes 21, then 0. Other states leave both fields alone.
void HostFold(HostRecord* r, bool result) {
  uint8_t v = result ? 1 : 0;
  if (r->notFlag) v = 1 - v;
  uint16_t s = r->logicState;
  if (s == 0) {
    r->condResult = v;
  } else if (s >= 1 && s <= 8) {
    r->condResult = r->condResult & v;
    r->logicState = s - 1;
  } else if (s >= 21 && s <= 28) {
    r->condResult = r->condResult | v;
    r->logicState = s == 21 ? 0 : s - 1;
  }
}

uint32_t HostJump(HostRecord* r) {
  int32_t t = static_cast<int32_t>(HP()[0]);
  // Targets from zero up are absolute offsets in script space; negative ones count from
  // kHostCodeBase, so -100 lands at kHostCodeBase + 100.
  r->ip = t >= 0 ? t : kHostCodeBase - t;
  return 0;
}

void RecordGroup(int g, HostRecord* r, uint32_t opcode) {
  ++groupCalls[g];
  // Group 0 is counted but not recorded here; its commands that matter to a log make their own
  // Call entries.
  if (!recordGroupCalls || g == 0) return;
  Call c{Fn::Group};
  c.self = reinterpret_cast<uint32_t>(r);
  c.a[0] = g;
  c.a[1] = opcode;
  c.entryEsp = gEntryEsp[kFnGroup0 + g];
  RecordCall(std::move(c));
}

// Returns 0 to let the record go on to its next command and 1 to end its turn, which RunPass reads
// from the low byte. Operands are collected before results are stored, since both advance the same
// ip.
uint32_t RunGroup0(HostRecord* r, uint32_t opcode) {
  switch (opcode) {
    case op::kNop:
      return 0;
    case op::kWait:
      return 1;
    case op::kEndHostScript: {
      // Unlinks the record but leaves its own next pointer intact, so a pass that reads next after
      // this command still reaches the rest of the list.
      if (r->prev) r->prev->next = r->next;
      else ActiveHead() = r->next;
      if (r->next) r->next->prev = r->prev;
      r->isActive = 0;
      return 1;
    }
    case op::kSet:
      HostCollect(r, 1);
      HostStore(r, 1);
      return 0;
    case op::kAdd:
      HostCollect(r, 2);
      HP()[0] = HP()[0] + HP()[1];
      HostStore(r, 1);
      return 0;
    case op::kSub:
    case op::kMul:
    case op::kDiv:
    case op::kMod: {
      HostCollect(r, 2);
      // Division and remainder are signed and truncate toward zero: -7 and 2 give -3 and -1.
      // Subtraction and multiplication use the unsigned values, so overflow wraps instead of being
      // undefined.
      int32_t a = static_cast<int32_t>(HP()[0]), b = static_cast<int32_t>(HP()[1]);
      uint32_t v;
      if (opcode == op::kSub) v = HP()[0] - HP()[1];
      else if (opcode == op::kMul) v = HP()[0] * HP()[1];
      // The two quotients C leaves undefined get fixed answers, so a script never
      // takes the game down.
      else if (b == 0) v = 0;
      else if (b == -1) v = opcode == op::kDiv ? 0u - HP()[0] : 0u;
      else v = static_cast<uint32_t>(opcode == op::kDiv ? a / b : a % b);
      HP()[0] = v;
      HostStore(r, 1);
      return 0;
    }
    case op::kAddFloat:
    case op::kSubFloat:
    case op::kMulFloat:
    case op::kDivFloat: {
      HostCollect(r, 2);
      float a, b;
      std::memcpy(&a, &HP()[0], 4);
      std::memcpy(&b, &HP()[1], 4);
      // The volatile store forces rounding to single precision, so no extra x87 precision carries
      // into the result.
      volatile float f = opcode == op::kAddFloat ? a + b : opcode == op::kSubFloat ? a - b
                         : opcode == op::kMulFloat ? a * b : a / b;
      float result = f;
      std::memcpy(&HP()[0], &result, 4);
      HostStore(r, 1);
      return 0;
    }
    // The bits are compared as floats, so 0.0 equals -0.0 and a NaN passes neither test.
    case op::kTestLtFloat:
    case op::kTestEqFloat: {
      HostCollect(r, 2);
      float a, b;
      std::memcpy(&a, &HP()[0], 4);
      std::memcpy(&b, &HP()[1], 4);
      HostFold(r, opcode == op::kTestLtFloat ? a < b : a == b);
      return 0;
    }
    case op::kIntToFloat: {
      HostCollect(r, 1);
      float f = static_cast<float>(static_cast<int32_t>(HP()[0]));
      std::memcpy(&HP()[0], &f, 4);
      HostStore(r, 1);
      return 0;
    }
    // In-range values are cut toward zero, so -2.7 gives -2. A NaN fails both range comparisons
    // and gets the same answer as a value too large.
    case op::kFloatToInt: {
      HostCollect(r, 1);
      float f;
      std::memcpy(&f, &HP()[0], 4);
      // What the x87's truncating store gives for a value it cannot hold.
      HP()[0] = f >= -2147483648.0f && f < 2147483648.0f ? static_cast<uint32_t>(static_cast<int32_t>(f)) : 0x80000000u;
      HostStore(r, 1);
      return 0;
    }
    case op::kTestEq:
      HostCollect(r, 2);
      HostFold(r, HP()[0] == HP()[1]);
      return 0;
    case op::kTestLt:
      HostCollect(r, 2);
      HostFold(r, static_cast<int32_t>(HP()[0]) < static_cast<int32_t>(HP()[1]));
      return 0;
    case op::kLogic:
      // An AND group starts true, an OR group false, so the folds decide alone.
      HostCollect(r, 1);
      // A value outside both ranges leaves condResult as it was; with 0, the next test simply
      // overwrites it.
      r->logicState = static_cast<uint16_t>(HP()[0]);
      if (r->logicState >= 1 && r->logicState <= 8) r->condResult = 1;
      if (r->logicState >= 21 && r->logicState <= 28) r->condResult = 0;
      return 0;
    case op::kReload:
      HostCollect(r, 1);
      // The remainder keeps the index within 0 to 2, so an operand of 4 calls entry 1.
      Routines().reload[HP()[0] % 3]();
      return 1;
    case op::kDetach:
      HostCollect(r, 2);
      Routines().detach(HP()[0], HP()[1]);
      return 0;
    case op::kPower: {
      // The host's counterpart of the plug-in's power command (a benchmark baseline):
      // same operands, same double computation, same rounding to single.
      HostCollect(r, 2);
      float a, b;
      std::memcpy(&a, &HP()[0], 4);
      std::memcpy(&b, &HP()[1], 4);
      volatile double d = std::pow(static_cast<double>(a), static_cast<double>(b));
      volatile float f = static_cast<float>(d);
      float result = f;
      std::memcpy(&HP()[0], &result, 4);
      HostStore(r, 1);
      return 0;
    }
    case op::kReturn:
      // With nothing stacked the command does nothing, and the script goes on after it.
      if (r->gosubDepth > 0) r->ip = r->gosubStack[--r->gosubDepth];
      return 0;
    case op::kShowText: {
      // A name field: 8 raw bytes, as the game keeps its text keys.
      char key[9] = {};
      std::memcpy(key, SS() + r->ip, 8);
      r->ip += 8;
      const wchar_t* answer = Routines().textCall(HostTextObject(), key);
      Call c{Fn::ShowText};
      c.self = reinterpret_cast<uint32_t>(r);
      c.a[0] = reinterpret_cast<uint32_t>(answer);
      c.text = Widen(key);
      if (answer) c.answer = answer;
      RecordCall(std::move(c));
      return 0;
    }
    case op::kTrace: {
      HostCollect(r, 1);
      Call c{Fn::Trace};
      c.self = reinterpret_cast<uint32_t>(r);
      c.a[0] = HP()[0];
      c.a[1] = r->condResult;
      RecordCall(std::move(c));
      return 0;
    }
    default:
      return 0;
  }
}

// Each group number gets its own instantiation, so every table slot has a handler that knows its
// group. Handlers other than group 0 return 0 without consuming operands.
template <int G>
uint32_t __thiscall GroupHandler(HostRecord* r, uint32_t opcode) {
  RecordGroup(G, r, opcode);
  if (G == 0) return RunGroup0(r, opcode);
  return 0;
}

using HostGroupFn = uint32_t(__thiscall*)(HostRecord*, uint32_t);

// The host's step: fetch, the three control-flow opcodes, one indexed call through
// the host's own group table (the stub addresses, not the C++ functions).
uint32_t __thiscall HostStep(HostRecord* r) {
  uint16_t word = Load16(SS() + r->ip);
  // The top bit negates the test: word 0x8038 sets notFlag and leaves opcode 0x38. It is rewritten
  // for every command, so a negation never reaches the next one.
  r->notFlag = static_cast<uint8_t>(word >> 15);
  r->ip += 2;
  uint32_t opcode = word & 0x7FFFu;
  switch (opcode) {
    case op::kJump:
      HostCollect(r, 1);
      return HostJump(r);
    case op::kJumpIfFalse:
      // The target is collected even when no jump follows, because ip must move past it.
      HostCollect(r, 1);
      return r->condResult ? 0 : HostJump(r);
    case op::kGosub:
      HostCollect(r, 1);
      // Pushed after the operand is read, so the return lands on the following command. With six
      // addresses stacked, the jump still happens but nothing is saved.
      if (r->gosubDepth < 6) r->gosubStack[r->gosubDepth++] = r->ip;
      return HostJump(r);
    default:
      break;
  }
  // Fifteen groups of 100 end at opcode 1499, so anything higher would index past the handler
  // table. Moving ip back keeps the record on this opcode, and returning 1 ends its turn.
  if (opcode >= 1500) {
    Call c{Fn::HostStepUnknown};
    c.self = reinterpret_cast<uint32_t>(r);
    c.a[0] = opcode;
    RecordCall(std::move(c));
    r->ip -= 2;
    return 1;
  }
  return reinterpret_cast<HostGroupFn>(Build().groupHandlers[opcode / 100])(r, opcode);
}

template <int... G>
void AddGroups(HostTargets* t, std::integer_sequence<int, G...>) {
  ((t->fn[kFnGroup0 + G] = reinterpret_cast<const void*>(&GroupHandler<G>)), ...);
}

}  // namespace

// The count of 15 must agree with the groupCalls array and the 1500 limit in HostStep.
void AddVmTargets(HostTargets* t) {
  t->fn[kFnHostStep] = reinterpret_cast<const void*>(&HostStep);
  AddGroups(t, std::make_integer_sequence<int, 15>());
}

uint8_t* ScriptSpace() { return SS(); }
// The offset is in bytes, as in a type 2 operand, and the reference points into live script space,
// so a write is seen by the next command that reads it.
uint32_t& Global(uint16_t offset) { return *reinterpret_cast<uint32_t*>(SS() + offset); }
uint32_t* Params() { return HP(); }

uint32_t Step(HostRecord* record) { return Routines().step(record); }

uint64_t GroupCalls(int group) { return groupCalls[group]; }
void SetRecordGroupCalls(bool on) { recordGroupCalls = on; }

}  // namespace host
