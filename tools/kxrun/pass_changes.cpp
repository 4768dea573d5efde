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
    e.before = was;
    e.after = is;
    Emit(std::move(e));
  }
  auto tell = [this](const Script& s, const uint32_t* now) {
    for (int i = 0; i < krix::kLocalSlots; ++i) {
      if (s.locals[i] == now[i]) continue;
      Event e(Event::kLocal);
      e.place.script = s.name;
      e.place.host = s.host;
      e.index = i;
      e.before = s.locals[i];
      e.after = now[i];
      Emit(std::move(e));
    }
  };
  for (const Script& s : scripts_) tell(s, Slots(s.record));
  // A script that ended in the pass: what it had after its last command.
  for (const Script& s : endedInPass_) tell(s, s.latest);
}

}  // namespace kxrun
