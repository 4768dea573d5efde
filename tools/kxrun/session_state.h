// One run's state, shared by the files that each do one part of watching it:
//   session.cpp        set-up, the load and reload, the passes
//   script_list.cpp    the scripts the runner knows, and which started or ended
//   command_watch.cpp  before and after each command: holds, native calls, returns
//   game_messages.cpp  what the library's debug lines and the game's calls told
//   pass_changes.cpp   globals and locals that a pass changed
//   held_keys.cpp      the keys held over each pass
// Private to kxrun's session; report.h is what it hands out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "debug_line.h"
#include "engine/bytecode.h"
#include "host_sim.h"
#include "inputs.h"
#include "kx_decode.h"
#include "options.h"
#include "report.h"
#include "session.h"
#include "trace.h"

namespace kxrun {

// The 18 slots a local operand reaches: the locals and the extra slots after them.
inline const uint32_t* Slots(const host::HostRecord* r) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(r) + offsetof(host::HostRecord, locals));
}

// A record the game has just stepped is still in its list: a record that leaves the
// list is marked so by whoever unlinks it (the game, or the library, which also marks
// one it ended and keeps until the game can no longer hold it). Only for a record
// that cannot have been released yet.
inline bool StillRunning(const host::HostRecord* r) {
  return r->isActive && !(r->isAddon && (host::AsAddon(r)->loadStatus & krix::kStatusRetired));
}

inline std::string RecordName(const host::HostRecord* r) { return std::string(r->name, strnlen(r->name, 8)); }

std::string Lower(std::string s);

// A script as the runner last saw it.
struct Script {
  host::HostRecord* record;
  uint8_t* code;         // add-ons: the code buffer (a record's address may be reused)
  int32_t base;          // add-ons: where the code starts in script memory
  const CodeFile* file;  // null when the script matches no input
  std::string name;      // the file name, or the record's name
  bool host;
  uint32_t locals[krix::kLocalSlots];  // at the start of the pass (or of the script)
  uint32_t latest[krix::kLocalSlots];  // after its latest command: what it ended with
};

class Session {
 public:
  Session(const Options& o, const Inputs& in, Report* r, SessionWatch* w) : opt_(o), in_(in), rep_(*r), watch_(w) {}
  bool Run(std::string* error);

 private:
  // ---- places (script_list.cpp) ----
  int64_t OffsetOf(const Script& s, int32_t ip) const;
  Place PlaceOf(const Script& s, int32_t ip) const;
  Script* Find(const host::HostRecord* r);
  Script Describe(host::HostRecord* r) const;
  // After a command that may have changed the game's list (started, ended, reloaded,
  // or a native call, which may do anything), the whole list is looked at; after
  // one that starts a script, only its front, where a started script is put; after
  // any other, only whether the stepping script left it.
  void Refresh(const Script* stepping, int32_t ip);
  void NoteStarted(const Script* stepping, int32_t ip);
  Event EndedEvent(const Script& s, const Script* stepping, int32_t ip) const;
  Event StartedEvent(const Script& s, const Script* stepping, int32_t ip) const;
  void Add(const Script& s);
  void Forget(std::list<Script>::iterator it);

  // ---- each command (command_watch.cpp) ----
  void Before(host::HostRecord* r);
  void After(host::HostRecord* r, uint32_t result);
  void LimitReached(host::HostRecord* r);
  void CheckReturn(const Script& s, host::HostRecord* r);
  void NoteNativeCall(host::HostRecord* r);
  void TellHold(const Script& s, host::HostRecord* r, const Place& at);

  // ---- what the library and the game told (game_messages.cpp) ----
  void TakeLines(const Script* stepping, int32_t ip, host::HostRecord* held, int32_t heldIp);
  void TakeCalls(const Place& by);

  // ---- between passes (pass_changes.cpp, held_keys.cpp) ----
  void Snapshot();
  void Differences();
  const std::string& GlobalName(int offset);
  void HoldKeys(int pass);
  void ReleaseKeys();

  // ---- passes (session.cpp) ----
  bool Prepare(std::string* error);
  bool RunPass();

  void Emit(Event e) {
    pass_->events.push_back(std::move(e));
    if (watch_) watch_->Reported(pass_->events.back());
  }
  // What the report tells once but the watch must see every time it happens.
  void TellWatch(const Event& e) {
    if (watch_) watch_->Reported(e);
  }
  // A fault the library contained in the command just stepped (an add-on's count moved).
  void TellContained(host::HostRecord* r, const Place& at);

  const Options& opt_;
  const Inputs& in_;
  Report& rep_;
  SessionWatch* watch_;  // null but for the debug adapter
  std::list<Script> scripts_;  // in the order the runner met them
  std::unordered_map<const host::HostRecord*, std::list<Script>::iterator> byRecord_;
  std::vector<Script> endedInPass_;  // their locals are told with the pass's changes
  Script* stepEntry_ = nullptr;      // the known script being stepped, while it is known
  // Commands after which the list is looked at: by their flags, and the game's own
  // that unlink, reload or detach.
  enum : uint8_t { kChangesNothing, kStartsOne, kChangesAnything };
  std::vector<uint8_t> changesList_;  // by opcode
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
  uint32_t nativeAddress_ = 0;
  // Native calls the library refused, by place and address: it writes the line of a
  // place once per load, and refuses the same call there every time.
  std::map<std::string, std::string> refusedCalls_;
  std::string RefusalKey(const Script& s, int32_t ip) const;
  std::vector<uint16_t> nativeOpcodes_;
  // The memory commands, whose first operand is the address a contained fault is told
  // with; read before the command, which may write its result over it.
  std::vector<uint16_t> memoryOpcodes_;
  bool stepAddressKnown_ = false;
  uint32_t stepAddress_ = 0;
  // An add-on's count of contained faults before the command, and whether the library
  // wrote its line of one during it (the line's event reached the watch already).
  uint32_t stepContained_ = 0;
  bool containedLineTold_ = false;
  bool reloadInStep_ = false;  // the command made the game reload its scripts
  uint16_t returnOpcode_ = 0;
  // The library's debug lines of holds: it writes each once per script, place and
  // reason. The detail of each, by HoldKey and reason; the latest line of each place,
  // for the game's scripts, whose records have no room to keep a reason.
  std::map<std::string, std::string> holdDetails_;
  std::map<std::string, DebugLine> holdLines_;
  std::vector<uint8_t> globals_;
  // What the sources call each global they name, made at the first change: a pass's
  // changes then cost no walk of every input.
  bool globalNamesMade_ = false;
  std::map<int, std::string> globalNames_;
  // What the lookup answers for a key it finds nowhere: one text of the library's own.
  const wchar_t* noText_ = nullptr;
};

// The key of a hold's debug line: the record's name, as the library writes it, and
// the place.
std::string HoldKey(const std::string& recordName, bool host, int64_t offset);

}  // namespace kxrun
