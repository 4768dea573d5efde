#include "session.h"

#include <windows.h>
#include <intrin.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>

#include "command_info.h"
#include "debug_capture.h"
#include "debug_line.h"
#include "engine/bytecode.h"
#include "engine/debug_channel.h"
#include "host_sim.h"
#include "natives.h"
#include "trace.h"

namespace kxrun {

namespace {

constexpr uint16_t kExtendedBase = 1500;  // the first of KRIX's opcodes

// The library's own texts for the holds the runner can also tell by itself, taken
// from its list of reasons, so that both say the same.
namespace reason {
#define KXRUN_REASON_TEXT(name, text) [[maybe_unused]] constexpr const char* name = text;
KRIX_DEBUG_REASONS(KXRUN_REASON_TEXT)
#undef KXRUN_REASON_TEXT
}  // namespace reason
constexpr int kLocalSlots = 18;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The 18 slots a local operand reaches: the 16 locals and the two extra slots after them.
const uint32_t* Slots(const host::HostRecord* r) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(r) + offsetof(host::HostRecord, locals));
}

bool IsLinked(const host::HostRecord* r) {
  for (host::HostRecord* x : host::ActiveRecords())
    if (x == r) return true;
  return false;
}

std::string RecordName(const host::HostRecord* r) { return std::string(r->name, strnlen(r->name, 8)); }

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string Hex(uintptr_t v) {
  char b[16];
  wsprintfA(b, "0x%08X", static_cast<unsigned>(v));
  return b;
}

// A script as the runner last saw it.
struct Script {
  host::HostRecord* record;
  uint8_t* code;            // add-ons: the code buffer (a record's address may be reused)
  int32_t base;             // add-ons: where the code starts in script memory
  const CodeFile* file;     // null when the script matches no input
  std::string name;         // the file name, or the record's name
  bool host;
  uint32_t locals[kLocalSlots];
};

// What a crash tells: set by the fault handler, read after the jump back.
struct Crash {
  DWORD code;
  uintptr_t at;
  uintptr_t address;
  uintptr_t access;  // 0 read, 1 write, 8 execute
};

class Session {
 public:
  Session(const Options& o, const Inputs& in, Report* r) : opt_(o), in_(in), rep_(*r) {}
  bool Run(std::string* error);

 private:
  // ---- places ----
  int64_t OffsetOf(const Script& s, int32_t ip) const {
    // Kept from the start: the record itself may be released by the command just run.
    if (s.host) return static_cast<int64_t>(ip) - host::kHostCodeBase;
    return static_cast<int32_t>(static_cast<uint32_t>(ip) - static_cast<uint32_t>(s.base));
  }
  Place PlaceOf(const Script& s, int32_t ip) const {
    Place p;
    p.script = s.name;
    p.host = s.host;
    p.offset = OffsetOf(s, ip);
    if (s.file) p.source = s.file->SourceAt(p.offset);
    return p;
  }
  Script* Find(host::HostRecord* r) {
    for (Script& s : scripts_)
      if (s.record == r && (s.host || s.code == static_cast<host::AddonRecord*>(r)->codeBuffer)) return &s;
    return nullptr;
  }
  Script Describe(host::HostRecord* r) const;

  // ---- watching ----
  void Before(host::HostRecord* r);
  void After(host::HostRecord* r, uint32_t result);
  void LimitReached(host::HostRecord* r);
  void TakeLines(const Script* stepping, int32_t ip, host::HostRecord* held, int32_t heldIp);
  void TakeCalls(const Place& by);
  void Refresh(const Script* stepping, int32_t ip);
  void CheckReturn(const Script& s, host::HostRecord* r);
  void NoteNativeCall(host::HostRecord* r);
  std::string InferredHold(const Script& s, int32_t ip) const;
  void Emit(Event e) { pass_->events.push_back(std::move(e)); }

  // ---- passes ----
  void HoldKeys(int pass);
  void Snapshot();
  void Differences();
  bool RunPass();

  const Options& opt_;
  const Inputs& in_;
  Report& rep_;
  std::vector<Script> scripts_;
  Pass* pass_ = nullptr;
  // The command being stepped.
  Script stepScript_{};
  int32_t stepIp_ = 0;
  uint16_t stepWord_ = 0;
  Tracer tracer_;
  // A native call about to run, decoded: reported after it with what it returned.
  bool nativePending_ = false;
  Event native_{Event::kNative};
  bool nativeResultVar_ = false;
  kxdis::Operand nativeResult_{};
  std::vector<uint16_t> nativeOpcodes_;
  bool reloadInStep_ = false;  // the command made the game reload its scripts
  uint16_t returnOpcode_ = 0;
  // Reasons the library gave for a hold, kept: it reports each one once.
  std::map<std::string, DebugLine> holdReasons_;
  std::vector<uint8_t> globals_;
};

Script Session::Describe(host::HostRecord* r) const {
  Script s{};
  s.record = r;
  s.host = !r->isAddon;
  s.name = RecordName(r);
  std::memcpy(s.locals, Slots(r), sizeof s.locals);
  if (s.host) {
    if (in_.hasHostCode) s.file = &in_.host;
    return s;
  }
  auto* a = static_cast<host::AddonRecord*>(r);
  s.code = a->codeBuffer;
  s.base = a->baseOffset;
  // The record keeps 7 characters of the file name; the code tells files that share them apart.
  for (const CodeFile& f : in_.addons) {
    if (Lower(f.name.substr(0, 7)) != Lower(s.name) || f.bytes.empty()) continue;
    if (a->codeBuffer && std::memcmp(a->codeBuffer, f.bytes.data(), f.bytes.size()) == 0) {
      s.file = &f;
      s.name = f.name;
      break;
    }
  }
  return s;
}

std::string HoldKey(const std::string& name, bool host, int64_t offset) {
  return Lower(name) + (host ? "@" : "+") + std::to_string(offset);
}

// What the runner can tell of a hold by itself, for holds the library did not
// describe on the debug channel.
std::string Session::InferredHold(const Script& s, int32_t ip) const {
  int64_t off = OffsetOf(s, ip);
  if (!s.host && s.file && (off < 0 || off >= static_cast<int64_t>(s.file->bytes.size())))
    return reason::kHeldPastEnd;
  uint16_t word;
  if (!ReadCodeWord(static_cast<uint32_t>(ip), &word)) return "held";
  uint16_t op = word & krix::kOpcodeMask;
  if (op >= kExtendedBase && !kxasm::FindCommand(op)) return reason::kHeldNoCommand;
  if (op == returnOpcode_ && !(s.host ? nullptr : static_cast<host::AddonRecord*>(s.record)->callFrames))
    return reason::kHeldReturnWithoutCall;
  constexpr int kGosubSlots = sizeof s.record->gosubStack / sizeof s.record->gosubStack[0];
  if (op == krix::kOpGosub && s.record->gosubDepth >= kGosubSlots) return reason::kHeldGosubStackFull;
  return "held";
}

void Session::Before(host::HostRecord* r) {
  Script* s = Find(r);
  stepScript_ = s ? *s : Describe(r);
  stepIp_ = r->ip;
  const bool readable = ReadCodeWord(static_cast<uint32_t>(r->ip), &stepWord_);
  if (!readable) stepWord_ = 0;
  if (readable && r->isAddon && (stepWord_ & krix::kOpcodeMask) == returnOpcode_) CheckReturn(stepScript_, r);
  if (opt_.trace) tracer_.Before(r, stepScript_.file, OffsetOf(stepScript_, r->ip));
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
  native_.method = in.name.rfind("call_method", 0) == 0;
  std::vector<uint32_t> values, listed;
  nativeResultVar_ = false;
  for (const kxdis::Operand& o : in.operands) {
    if (o.role == 'a') listed.push_back(OperandValueOf(r, o));
    else if (o.role == 'v' && values.size() < 3) values.push_back(OperandValueOf(r, o));
    else if (o.role == 'V') nativeResult_ = o, nativeResultVar_ = true;
  }
  if (values.empty()) return;
  uint32_t address = values[0];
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
  auto* a = static_cast<host::AddonRecord*>(r);
  auto* frame = static_cast<host::CallFrameView*>(a->callFrames);
  if (!frame || !s.file) return;
  const uint8_t* ss = host::ScriptSpace();
  OperandValue m;
  if (!ReadOperandAt(r, static_cast<uint32_t>(r->ip) + 2, &m)) return;
  int32_t returned = static_cast<int32_t>(m.value) > 0 ? static_cast<int32_t>(m.value) : 0;
  int64_t size = static_cast<int64_t>(s.file->bytes.size());
  int64_t at = OffsetOf(s, frame->returnIp);
  int variables = 0;
  while (at >= 0 && at < size) {
    uint8_t type = ss[static_cast<uint32_t>(a->baseOffset + at)];
    if (type == krix::kOperandEnd) break;
    ++variables;
    at += 1 + krix::OperandValueSize(type);
  }
  if (variables == returned) return;
  Event e(Event::kMismatch);
  e.place = PlaceOf(s, r->ip);
  e.by = PlaceOf(s, frame->returnIp);
  e.reason = "a return's result count does not match its call";
  e.detail = "returns " + std::to_string(returned) + (returned == 1 ? " value" : " values") + " to a call with " +
             std::to_string(variables) + " result " + (variables == 1 ? "variable" : "variables");
  Emit(std::move(e));
}

void Session::TakeCalls(const Place& by) {
  for (const host::Call& c : host::Calls()) {
    if (c.fn == host::Fn::Native) {
      // The function's own record knows its result, a float one included.
      Event e(Event::kNative);
      if (nativePending_) {
        e = native_;
        nativePending_ = false;
      } else {
        e.subject = c.name;
        e.args.assign(c.a, c.a + c.argCount);
        e.method = std::strcmp(c.name, "object_echo") == 0;
      }
      e.result = c.result;
      e.hasResult = true;
      e.floatResult = std::strcmp(c.name, "half") == 0;
      e.by = by;
      Emit(std::move(e));
    } else if (c.fn == host::Fn::ReloadTrigger) {
      reloadInStep_ = true;
    } else if (c.fn == host::Fn::ShowText) {
      Event e(Event::kText);
      for (wchar_t ch : c.text) e.subject += static_cast<char>(ch);
      for (wchar_t ch : c.answer) e.text += ch < 128 ? static_cast<char>(ch) : '?';
      e.detail = c.answer.empty() ? "no text has this key" : "found";
      e.by = by;
      Emit(std::move(e));
    }
  }
  host::ClearCalls();
}

// Debug lines written during one command (or the reload). A hold of `held` at
// `heldIp` takes the library's reason; every other line becomes an event of its own.
void Session::TakeLines(const Script* stepping, int32_t ip, host::HostRecord* held, int32_t heldIp) {
  for (const std::string& text : debug_capture::Take()) {
    DebugLine d;
    if (!ParseDebugLine(text, &d)) continue;
    if (d.kind == DebugLine::kFile) {
      Event e(Event::kFileSkipped);
      e.subject = d.subject;
      e.reason = d.reason;
      if (stepping) e.by = PlaceOf(*stepping, ip);
      Emit(std::move(e));
      continue;
    }
    if (d.kind == DebugLine::kScript) {
      // Matched by the record's name: the library knows no file names.
      const Script* s = nullptr;
      for (const Script& k : scripts_)
        if (Lower(RecordName(k.record)) == Lower(d.subject) && k.host == d.hostScript) s = &k;
      if (stepping && Lower(RecordName(stepping->record)) == Lower(d.subject)) s = stepping;
      std::string name = s ? s->name : d.subject;
      // A game script's place is written as its ip; the report counts from its code.
      int64_t offset = d.hostScript ? static_cast<int64_t>(d.offset) - host::kHostCodeBase : d.offset;
      if (d.reason.rfind("held", 0) == 0) {
        holdReasons_[HoldKey(name, d.hostScript, offset)] = d;
        if (held && s && s->record == held && OffsetOf(*s, heldIp) == offset) continue;  // told with the hold
      }
      Event e(Event::kDebug);
      e.place.script = name;
      e.place.host = d.hostScript;
      e.place.offset = offset;
      if (s && s->file) e.place.source = s->file->SourceAt(offset);
      e.reason = d.reason;
      e.detail = d.detail;
      e.text = text;
      Emit(std::move(e));
      continue;
    }
    Event e(Event::kDebug);
    e.text = text;
    e.reason = d.reason;
    Emit(std::move(e));
  }
}

// Scripts that appeared in, or left, the game's list since the last look.
void Session::Refresh(const Script* stepping, int32_t ip) {
  std::vector<host::HostRecord*> now = host::ActiveRecords();
  for (auto it = scripts_.begin(); it != scripts_.end();) {
    bool present = false;
    for (host::HostRecord* r : now)
      if (r == it->record && (it->host || static_cast<host::AddonRecord*>(r)->codeBuffer == it->code)) present = true;
    if (present || it->host) {
      ++it;
      continue;
    }
    Event e(Event::kEnded);
    e.place.script = it->name;
    if (reloadInStep_) {
      e.detail = "reload";
      if (stepping) e.by = PlaceOf(*stepping, ip);
    } else if (stepping) {
      if (stepping->record == it->record && stepping->code == it->code) e.place = PlaceOf(*stepping, ip);
      else e.by = PlaceOf(*stepping, ip);
    }
    Emit(std::move(e));
    it = scripts_.erase(it);
  }
  for (host::HostRecord* r : now) {
    if (!r->isAddon || Find(r)) continue;
    Script s = Describe(r);
    Event e(Event::kStarted);
    e.place = PlaceOf(s, r->ip);
    if (stepping) e.by = PlaceOf(*stepping, ip);
    if (reloadInStep_) e.detail = "reload";
    for (int i = 0; i < kLocalSlots; ++i)
      if (Slots(r)[i]) e.args.push_back(static_cast<uint32_t>(i)), e.args.push_back(Slots(r)[i]);
    Emit(std::move(e));
    scripts_.push_back(s);
  }
}

void Session::After(host::HostRecord* r, uint32_t result) {
  const Script& s = stepScript_;
  Place at = PlaceOf(s, stepIp_);
  if (opt_.trace) {
    Event e(Event::kTrace);
    e.place = at;
    e.text = tracer_.After(r, IsLinked(r));
    Emit(std::move(e));
  }
  TakeCalls(at);
  if (nativePending_) {
    // A function the stand-in does not have: what the result variable got, if any.
    Event e = native_;
    nativePending_ = false;
    if (nativeResultVar_ && IsLinked(r)) {
      e.result = OperandValueOf(r, nativeResult_);
      e.hasResult = true;
    }
    e.by = at;
    Emit(std::move(e));
  }
  // A hold leaves the script on the command it was stopped at; an ended script is
  // out of the list (or marked ended, when the library releases it later).
  bool linked = IsLinked(r);
  bool ended = !linked || (r->isAddon && (static_cast<host::AddonRecord*>(r)->loadStatus & host::kRetiredBit));
  bool held = (result & 0xFF) && !ended && r->ip == stepIp_;
  TakeLines(&s, stepIp_, held ? r : nullptr, stepIp_);
  if (held) {
    Event e(Event::kHeld);
    e.place = at;
    auto it = holdReasons_.find(HoldKey(s.name, s.host, at.offset));
    if (it != holdReasons_.end()) {
      e.reason = it->second.reason;
      e.detail = it->second.detail;
    } else {
      e.reason = InferredHold(s, stepIp_);
      if (e.reason == reason::kHeldNoCommand) e.detail = std::to_string(stepWord_ & krix::kOpcodeMask);
    }
    Emit(std::move(e));
  }
  Refresh(&s, stepIp_);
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

void Session::HoldKeys(int pass) {
  BYTE keys[256];
  GetKeyboardState(keys);
  for (const KeyHold& h : opt_.holds) keys[h.key] = 0;
  pass_->keysHeld.clear();
  for (const KeyHold& h : opt_.holds) {
    if (pass < h.first || pass > h.last) continue;
    keys[h.key] = 0x80;
    if (std::find(pass_->keysHeld.begin(), pass_->keysHeld.end(), h.name) == pass_->keysHeld.end())
      pass_->keysHeld.push_back(h.name);
  }
  SetKeyboardState(keys);
}

void Session::Snapshot() {
  const uint8_t* ss = host::ScriptSpace();
  globals_.assign(ss, ss + host::kHostCodeBase);
  for (Script& s : scripts_) std::memcpy(s.locals, Slots(s.record), sizeof s.locals);
}

void Session::Differences() {
  const uint8_t* ss = host::ScriptSpace();
  for (uint32_t off = 0; off + 4 <= globals_.size(); off += 4) {
    uint32_t was = Load32(globals_.data() + off), is = Load32(ss + off);
    if (was == is) continue;
    Event e(Event::kGlobal);
    e.index = static_cast<int>(off);
    e.before = was;
    e.after = is;
    Emit(std::move(e));
  }
  for (Script& s : scripts_) {
    for (int i = 0; i < kLocalSlots; ++i) {
      if (s.locals[i] == Slots(s.record)[i]) continue;
      Event e(Event::kLocal);
      e.place.script = s.name;
      e.place.host = s.host;
      e.index = i;
      e.before = s.locals[i];
      e.after = Slots(s.record)[i];
      Emit(std::move(e));
    }
  }
}

// ---- crashes ----

void* jumpBack[5];
bool inPass = false;
Crash crash;
DWORD sehHead;

LONG CALLBACK OnFault(EXCEPTION_POINTERS* e) {
  DWORD code = e->ExceptionRecord->ExceptionCode;
  bool fatal = code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_ILLEGAL_INSTRUCTION ||
               code == EXCEPTION_PRIV_INSTRUCTION || code == EXCEPTION_INT_DIVIDE_BY_ZERO ||
               code == EXCEPTION_STACK_OVERFLOW || code == EXCEPTION_DATATYPE_MISALIGNMENT ||
               code == EXCEPTION_IN_PAGE_ERROR;
  if (!fatal || !inPass) return EXCEPTION_CONTINUE_SEARCH;
  inPass = false;
  crash.code = code;
  crash.at = reinterpret_cast<uintptr_t>(e->ExceptionRecord->ExceptionAddress);
  crash.address = e->ExceptionRecord->NumberParameters >= 2 ? e->ExceptionRecord->ExceptionInformation[1] : 0;
  crash.access = e->ExceptionRecord->NumberParameters >= 1 ? e->ExceptionRecord->ExceptionInformation[0] : 0;
  // The frames between here and the pass are abandoned: the handler chain they
  // registered goes with them.
  __writefsdword(0, sehHead);
  __builtin_longjmp(jumpBack, 1);
}

bool Session::RunPass() {
  host::NextOrder order = opt_.nextBeforeVisit ? host::NextOrder::BeforeProcessing : host::NextOrder::AfterProcessing;
  host::PassReport pr{};
  sehHead = __readfsdword(0);
  if (__builtin_setjmp(jumpBack) == 0) {
    inPass = true;
    pr = host::RunPass(order, opt_.cap);
    inPass = false;
  } else {
    Event e(Event::kCrash);
    e.place = PlaceOf(stepScript_, stepIp_);
    std::string what = crash.code == EXCEPTION_ACCESS_VIOLATION
                           ? std::string(crash.access == 1 ? "writing " : crash.access == 8 ? "executing " : "reading ") +
                                 Hex(crash.address)
                           : "exception " + Hex(crash.code);
    e.reason = "the game crashed";
    e.detail = what + ", code at " + Hex(crash.at) + (host::InKrix(crash.at) ? " in KRIX.asi" : "");
    Emit(std::move(e));
    rep_.crashed = true;
    return false;
  }
  pass_->visits = pr.visits;
  pass_->commands = pr.commands;
  if (pr.deadLinks) Emit(Event(Event::kProblem, "the game's list led to a released script record"));
  if (pr.espMismatches) Emit(Event(Event::kProblem, "a command left the game's stack unbalanced"));
  if (pr.endless) Emit(Event(Event::kProblem, "the game's list has a cycle"));
  return true;
}

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
  return s;
}

bool Session::Run(std::string* error) {
  host::Image image = opt_.build == 1 ? host::Image::Build1 : host::Image::Build0;
  if (!host::Prepare(image)) return *error = "the stand-in game could not be laid out", false;
  host::SetRecordGroupCalls(false);
  debug_capture::Start();
  for (const char* name : {"call_function", "call_function_with_result", "call_method", "call_method_with_result"})
    if (const kxasm::CommandInfo* c = kxasm::FindCommand(name)) nativeOpcodes_.push_back(c->opcode);
  if (const kxasm::CommandInfo* c = kxasm::FindCommand("return_from_script_function")) returnOpcode_ = c->opcode;
  host::PlaceNatives();
  rep_.build = opt_.build;
  rep_.passesAsked = opt_.passes;
  rep_.cap = opt_.cap;
  rep_.nextBeforeVisit = opt_.nextBeforeVisit;
  rep_.notes = in_.notes;
  if (!opt_.krixPath.empty()) host::SetKrixPath(opt_.krixPath);
  rep_.krixPath = host::KrixPath();
  if (GetFileAttributesA(host::KrixPath()) == INVALID_FILE_ATTRIBUTES)
    return *error = std::string("no KRIX.asi at ") + host::KrixPath(), false;

  host::ClearAddonFolder();
  for (const CodeFile& f : in_.addons) {
    if (!host::WriteFile("krix/" + f.name, f.bytes)) return *error = "cannot write krix\\" + f.name, false;
    rep_.files.push_back("krix\\" + f.name + " (" + std::to_string(f.bytes.size()) + " bytes, from " + f.from + ")");
  }
  for (const TextFile& t : in_.texts) {
    if (!host::WriteFile("KRIX/KRIX_TEXT/" + t.name, t.bytes))
      return *error = "cannot write KRIX\\KRIX_TEXT\\" + t.name, false;
    rep_.files.push_back("KRIX\\KRIX_TEXT\\" + t.name + " (" + std::to_string(t.bytes.size()) + " bytes, from " +
                         t.from + ")");
  }
  rep_.passes.emplace_back();
  pass_ = &rep_.passes.back();
  if (in_.hasHostCode) {
    if (in_.host.bytes.size() > host::kScriptSpaceSize - host::kHostCodeBase)
      return *error = in_.host.from + ": too large for the game's script memory", false;
    host::SetHostCode(in_.host.bytes);
    std::string name = in_.host.name.substr(0, 7);
    std::vector<int32_t> entries{0};
    entries.insert(entries.end(), opt_.hostEntries.begin(), opt_.hostEntries.end());
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i] >= static_cast<int32_t>(in_.host.bytes.size()))
        return *error = "--host-entry " + std::to_string(entries[i]) + " lies past the end of " + in_.host.from, false;
      host::HostRecord* r = host::StartHostScript(static_cast<int>(i), entries[i], name.c_str());
      Script s = Describe(r);
      s.name = in_.host.name + (i ? "#" + std::to_string(i) : "");
      scripts_.push_back(s);
      Event e(Event::kStarted);
      e.place = PlaceOf(s, r->ip);
      e.detail = "game";
      Emit(std::move(e));
    }
    rep_.files.push_back("the game's script memory (" + std::to_string(in_.host.bytes.size()) + " bytes, from " +
                         in_.host.from + ")");
  }

  debug_capture::Take();
  rep_.loaded = host::LoadKrix() != nullptr;
  TakeLines(nullptr, 0, nullptr, 0);
  if (!rep_.loaded) return true;
  host::PatchSite sites[7];
  rep_.patchPlaces = host::PatchSites(host::Layout(), sites);
  for (int i = 0; i < rep_.patchPlaces; ++i) rep_.patchedPlaces += host::InKrix(host::BranchTarget(sites[i].site));
  rep_.labelBefore = Narrow(host::StatusLabel());
  for (const std::string& key : opt_.textKeys) {
    const wchar_t* answer = host::ReachTextLookup(key.c_str());
    Event e(Event::kText);
    e.subject = key;
    e.text = answer ? Narrow(answer) : "";
    e.detail = e.text.empty() ? "no text has this key" : "found";
    Emit(std::move(e));
  }
  host::ClearCalls();

  // The reload: KRIX loads the add-on folder.
  for (Script& s : scripts_) std::memcpy(s.locals, Slots(s.record), sizeof s.locals);
  host::ReachReloadSite(0);
  TakeLines(nullptr, 0, nullptr, 0);
  Refresh(nullptr, 0);
  host::ClearCalls();
  pass_->label = Narrow(host::StatusLabel());

  host::SetPassWatch({[this](host::HostRecord* r) { Before(r); },
                      [this](host::HostRecord* r, uint32_t result) { After(r, result); },
                      [this](host::HostRecord* r) { LimitReached(r); }});
  AddVectoredExceptionHandler(0, &OnFault);
  for (int n = 1; n <= opt_.passes; ++n) {
    rep_.passes.emplace_back();
    pass_ = &rep_.passes.back();
    pass_->number = n;
    HoldKeys(n);
    Snapshot();
    if (!RunPass()) break;
    Differences();
    pass_->label = Narrow(host::StatusLabel());
  }
  host::SetPassWatch({});
  BYTE keys[256];
  GetKeyboardState(keys);
  for (const KeyHold& h : opt_.holds) keys[h.key] = 0;
  SetKeyboardState(keys);
  if (rep_.crashed) return true;
  for (const Script& s : scripts_)
    if (!s.host) rep_.running.push_back(s.name);
  std::sort(rep_.running.begin(), rep_.running.end());  // the folder's order is the system's
  rep_.labelAfter = Narrow(host::StatusLabel());
  return true;
}

}  // namespace

bool RunSession(const Options& options, const Inputs& inputs, Report* report, std::string* error) {
  Session s(options, inputs, report);
  return s.Run(error);
}

}  // namespace kxrun
