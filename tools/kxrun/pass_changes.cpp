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

// Every script's source may name a global, each its own way.
std::string Session::GlobalName(int offset) const {
  std::vector<std::string> names;
  for (const CodeFile& f : in_.addons) AddGlobalNames(f.names, offset, &names);
  if (in_.hasHostCode) AddGlobalNames(in_.host.names, offset, &names);
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : "/") + n;
  return joined;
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
    e.name = GlobalName(e.index);
    e.before = was;
    e.after = is;
    Emit(std::move(e));
  }
  for (Script& s : scripts_) {
    for (int i = 0; i < krix::kLocalSlots; ++i) {
      if (s.locals[i] == Slots(s.record)[i]) continue;
      Event e(Event::kLocal);
      e.place.script = s.name;
      e.place.host = s.host;
      e.index = i;
      if (s.file) e.name = LocalNameAfter(s.file->names, i, OffsetOf(s, s.record->ip));
      e.before = s.locals[i];
      e.after = Slots(s.record)[i];
      Emit(std::move(e));
    }
  }
}

}  // namespace kxrun
