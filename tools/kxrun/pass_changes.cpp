// The game's globals and each script's locals before a pass, and what the pass changed.
#include <cstring>

#include "session_state.h"

namespace kxrun {

namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Every script's source may name a global, each its own way: all of them, joined.
const std::string& Session::GlobalName(int offset) {
  if (!globalNamesMade_) {
    globalNamesMade_ = true;
    std::map<int, std::vector<std::string>> all;
    auto take = [&all](const CodeFile& f) {
      for (const VariableSpan& v : f.names.variables)
        if (v.global >= 0) AddGlobalNames(f.names, v.global, &all[v.global]);
    };
    for (const CodeFile& f : in_.addons) take(f);
    if (in_.hasHostCode) take(in_.host);
    for (const auto& [at, names] : all)
      for (const std::string& n : names) globalNames_[at] += (globalNames_[at].empty() ? "" : "/") + n;
  }
  static const std::string kNone;
  auto it = globalNames_.find(offset);
  return it == globalNames_.end() ? kNone : it->second;
}

void Session::Snapshot() {
  const uint8_t* ss = host::ScriptSpace();
  globals_.assign(ss, ss + host::kHostCodeBase);
  for (Script& s : scripts_) {
    std::memcpy(s.locals, Slots(s.record), sizeof s.locals);
    std::memcpy(s.latest, s.locals, sizeof s.latest);
  }
  endedInPass_.clear();
}

void Session::Differences() {
  const uint8_t* ss = host::ScriptSpace();
  for (uint32_t off = 0; off + 4 <= globals_.size(); off += 4) {
    uint32_t was = Load32(globals_.data() + off), is = Load32(ss + off);
    if (was == is) continue;
    Event e(Event::kGlobal);
    e.index = static_cast<int>(off);
    e.name = GlobalName(e.index);
    e.before = was;
    e.after = is;
    Emit(std::move(e));
  }
  // standsAt: where the script stands after the pass, which names its slots; -1 for
  // one that ended, whose record may already serve another script.
  auto tell = [this](const Script& s, const uint32_t* now, int64_t standsAt) {
    for (int i = 0; i < krix::kLocalSlots; ++i) {
      if (s.locals[i] == now[i]) continue;
      Event e(Event::kLocal);
      e.place.script = s.name;
      e.place.host = s.host;
      e.index = i;
      if (s.file) e.name = LocalNameAfter(s.file->names, i, standsAt);
      e.before = s.locals[i];
      e.after = now[i];
      Emit(std::move(e));
    }
  };
  for (const Script& s : scripts_) tell(s, Slots(s.record), OffsetOf(s, s.record->ip));
  // A script that ended in the pass: what it had after its last command.
  for (const Script& s : endedInPass_) tell(s, s.latest, -1);
}

}  // namespace kxrun
