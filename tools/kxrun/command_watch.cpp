// Before and after each command the game steps: the trace, native calls with what
// they returned, a return's result count against its call, holds with the reason
// the library gave, and the faults it contained.
#include <algorithm>
#include <cstring>

#include "command_info.h"
#include "engine/debug_channel.h"
#include "engine/operand_layout.h"
#include "natives.h"
#include "session_state.h"

namespace kxrun {

namespace {

// The library's own text of a reason, from its list, so that both say the same.
const char* TextOf(krix::Reason reason) {
  static const char* const kTexts[] = {
#define KXRUN_REASON_TEXT(name, text) text,
      KRIX_DEBUG_REASONS(KXRUN_REASON_TEXT)
#undef KXRUN_REASON_TEXT
  };
  const auto i = static_cast<size_t>(reason);
  return i < sizeof kTexts / sizeof kTexts[0] ? kTexts[i] : "held";
}

}  // namespace

std::string HoldKey(const std::string& recordName, bool host, int64_t offset) {
  return Lower(recordName) + (host ? "@" : "+") + std::to_string(offset);
}

std::string Session::RefusalKey(const Script& s, int32_t ip) const {
  return HoldKey(RecordName(s.record), s.host, OffsetOf(s, ip)) + "@" + std::to_string(nativeAddress_);
}

void Session::Before(host::HostRecord* r) {
  Script* s = Find(r);
  stepEntry_ = s;
  stepScript_ = s ? *s : Describe(r);
  stepIp_ = r->ip;
  if (watch_) watch_->Command(r, stepScript_.file, OffsetOf(stepScript_, r->ip));
  const bool readable = ReadCodeWord(static_cast<uint32_t>(r->ip), &stepWord_);
  if (!readable) stepWord_ = 0;
  if (readable && r->isAddon && (stepWord_ & krix::kOpcodeMask) == returnOpcode_) CheckReturn(stepScript_, r);
  if (opt_.trace) tracer_.Before(r, stepScript_.file, OffsetOf(stepScript_, r->ip));
  stepContained_ = r->isAddon ? krix::ContainCount(host::AsAddon(r)->loadStatus) : 0;
  containedLineTold_ = false;
  stepAddressKnown_ = false;
  OperandValue address;
  if (readable && r->isAddon &&
      std::find(memoryOpcodes_.begin(), memoryOpcodes_.end(), stepWord_ & krix::kOpcodeMask) != memoryOpcodes_.end() &&
      ReadOperandAt(r, static_cast<uint32_t>(r->ip) + 2, &address)) {
    stepAddressKnown_ = true;
    stepAddress_ = address.value;
  }
  nativePending_ = false;
  if (readable &&
      std::find(nativeOpcodes_.begin(), nativeOpcodes_.end(), stepWord_ & krix::kOpcodeMask) != nativeOpcodes_.end())
    NoteNativeCall(r);
}

// The native-call commands: address; [object;] n; pops; n arguments, listed from the
// last parameter to the first; [result;] list.
void Session::NoteNativeCall(host::HostRecord* r) {
  kxdis::Instruction in;
  if (!DecodeCommand(stepScript_.file, OffsetOf(stepScript_, r->ip), &in)) return;
  native_ = Event(Event::kNative);
  const kx::CommandInfo* command = kx::FindCommand(in.opcode);
  native_.method = command && command->Has(krix::kCallsMethod);
  std::vector<uint32_t> values, listed;
  nativeResultVar_ = false;
  for (const kxdis::Operand& o : in.operands) {
    if (o.role == 'a') listed.push_back(OperandValueOf(r, o));
    else if (o.role == 'v' && values.size() < 3) values.push_back(OperandValueOf(r, o));
    else if (o.role == 'V') nativeResult_ = o, nativeResultVar_ = true;
  }
  if (values.empty()) return;
  uint32_t address = values[0];
  nativeAddress_ = address;
  const host::NativeFunction* known = host::NativeAt(address);
  native_.subject = known ? known->name : Hex(address);
  if (native_.method && values.size() > 1) native_.args.push_back(values[1]);
  native_.args.insert(native_.args.end(), listed.rbegin(), listed.rend());
  nativePending_ = true;
}

// A return hands its values to the variables that stand after the call's arguments;
// when their number differs from the return's count the caller goes on in the middle
// of a command. The library cannot tell, since the call does not say its count.
void Session::CheckReturn(const Script& s, host::HostRecord* r) {
  const host::AddonRecord* a = host::AsAddon(r);
  const host::CallFrame* frame = a->callFrames;
  if (!frame || !s.file) return;
  const uint8_t* ss = host::ScriptSpace();
  OperandValue m;
  if (!ReadOperandAt(r, static_cast<uint32_t>(r->ip) + 2, &m)) return;
  int32_t returned = static_cast<int32_t>(m.value) > 0 ? static_cast<int32_t>(m.value) : 0;
  int64_t size = static_cast<int64_t>(s.file->bytes.size());
  int64_t at = OffsetOf(s, frame->returnIp);
  // The variables after the call, as the return's StoreParams steps over them.
  struct Results : krix::OperandReader {
    const uint8_t* p;
    int variables = 0;
    uint8_t Byte(uint32_t i) const { return p[i]; }
    void Visit(const krix::OperandVisit& v) { variables += v.role == krix::OperandRole::kResult; }
  } results;
  if (at >= 0 && at < size) {
    results.p = ss + static_cast<uint32_t>(a->baseOffset + at);
    krix::WalkOperands(krix::kResultsLayout, static_cast<uint32_t>(size - at), results);
  }
  const int variables = results.variables;
  if (variables == returned) return;
  Event e(Event::kMismatch);
  e.place = PlaceOf(s, r->ip);
  e.by = PlaceOf(s, frame->returnIp);
  e.reason = "a return's result count does not match its call";
  e.detail = "returns " + std::to_string(returned) + (returned == 1 ? " value" : " values") + " to a call with " +
             std::to_string(variables) + " result " + (variables == 1 ? "variable" : "variables");
  Emit(std::move(e));
}

// An add-on's record keeps the reason of its every hold; the debug line, written once
// per script, place and reason, adds the detail. A game script's record has only the
// latest line of the place.
void Session::TellHold(const Script& s, host::HostRecord* r, const Place& at) {
  Event e(Event::kHeld);
  e.place = at;
  const std::string key = HoldKey(RecordName(r), s.host, OffsetOf(s, stepIp_));
  krix::Reason why;
  if (r->isAddon && krix::LastHoldReason(host::AsAddon(r)->loadStatus, &why)) {
    e.reason = TextOf(why);
    auto detail = holdDetails_.find(key + ": " + e.reason);
    if (detail != holdDetails_.end()) e.detail = detail->second;
    else if (why == krix::Reason::kHeldNoCommand) e.detail = std::to_string(stepWord_ & krix::kOpcodeMask);
  } else if (auto line = holdLines_.find(key); line != holdLines_.end()) {
    e.reason = line->second.reason;
    e.detail = line->second.detail;
  } else {
    e.reason = "held";
  }
  Emit(std::move(e));
}

// An add-on's record counts every fault the library contained, with the reason of the
// latest; the debug line, written once per script, place and reason, adds the
// detail. The report tells the line; the watch is told of every one, so that a
// debugger stops at each: a refused call as that call (told after it, every time),
// any other as the line would have told it.
void Session::TellContained(host::HostRecord* r, const Place& at) {
  krix::Reason why;
  const uint32_t status = host::AsAddon(r)->loadStatus;
  if (krix::ContainCount(status) == stepContained_ || !krix::LastContained(status, &why)) return;
  const bool refusal = why == krix::Reason::kCallRefusedTarget || why == krix::Reason::kCallRefusedArguments;
  if (refusal && nativePending_) {
    if (native_.reason.empty()) native_.reason = TextOf(why);
    return;
  }
  if (containedLineTold_) return;
  Event e(Event::kDebug, TextOf(why));
  e.place = at;
  if (why == krix::Reason::kFaultContained && stepAddressKnown_) e.detail = std::to_string(stepAddress_);
  TellWatch(e);
}

void Session::After(host::HostRecord* r, uint32_t result) {
  const Script& s = stepScript_;
  Place at = PlaceOf(s, stepIp_);
  // A hold leaves the script on the command it was stopped at; an ended script is
  // out of the list (or marked ended, when the library releases it later).
  const bool running = StillRunning(r);
  if (stepEntry_) std::memcpy(stepEntry_->latest, Slots(r), sizeof stepEntry_->latest);
  if (opt_.trace) {
    Event e(Event::kTrace);
    e.place = at;
    e.text = tracer_.After(r, running);
    Emit(std::move(e));
  }
  TakeCalls(at);
  bool held = (result & 0xFF) && running && r->ip == stepIp_;
  TakeLines(&s, stepIp_, held ? r : nullptr, stepIp_);
  // A reload frees every add-on record, the stepping one too; only a call that was made
  // can reload, and such a call contained nothing.
  if (r->isAddon && !reloadInStep_) TellContained(r, at);
  if (nativePending_ && !held) {
    // A function the stand-in does not have, or one the library refused to call.
    Event e = native_;
    nativePending_ = false;
    if (e.reason.empty()) {
      auto refused = refusedCalls_.find(RefusalKey(s, stepIp_));
      if (refused != refusedCalls_.end()) e.reason = refused->second;
    }
    if (e.reason.empty() && nativeResultVar_ && running) {
      e.result = OperandValueOf(r, nativeResult_);
      e.hasResult = true;
    }
    e.by = at;
    Emit(std::move(e));
  }
  nativePending_ = false;
  if (held) TellHold(s, r, at);
  const uint16_t opcode = stepWord_ & krix::kOpcodeMask;
  const uint8_t change = opcode < changesList_.size() ? changesList_[opcode] : 0;
  if (reloadInStep_ || change == kChangesAnything) {
    Refresh(&s, stepIp_);
  } else {
    if (change == kStartsOne) NoteStarted(&s, stepIp_);
    if (!running && stepEntry_) {
      Emit(EndedEvent(*stepEntry_, &s, stepIp_));
      Forget(byRecord_.at(r));
    }
  }
  reloadInStep_ = false;
}

void Session::LimitReached(host::HostRecord* r) {
  Script* s = Find(r);
  if (!s) return;
  Event e(Event::kCapped);
  e.place = PlaceOf(*s, r->ip);
  e.reason = "a visit hit the command cap";
  e.detail = std::to_string(opt_.cap) + " commands without a wait";
  Emit(std::move(e));
}

}  // namespace kxrun
