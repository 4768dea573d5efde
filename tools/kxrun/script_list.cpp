// The scripts the runner knows: each record matched to its input file, places in
// them, and the scripts that appeared in or left the game's list.
#include <windows.h>

#include <cctype>
#include <cstring>

#include "session_state.h"

namespace kxrun {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Hex(uintptr_t v) {
  char b[16];
  wsprintfA(b, "0x%08X", static_cast<unsigned>(v));
  return b;
}

int64_t Session::OffsetOf(const Script& s, int32_t ip) const {
  // Kept from the start: the record itself may be released by the command just run.
  if (s.host) return static_cast<int64_t>(ip) - host::kHostCodeBase;
  return static_cast<int32_t>(static_cast<uint32_t>(ip) - static_cast<uint32_t>(s.base));
}

Place Session::PlaceOf(const Script& s, int32_t ip) const {
  Place p;
  p.script = s.name;
  p.host = s.host;
  p.offset = OffsetOf(s, ip);
  if (s.file) p.source = s.file->SourceAt(p.offset);
  return p;
}

Script* Session::Find(host::HostRecord* r) {
  for (Script& s : scripts_)
    if (s.record == r && (s.host || s.code == host::AsAddon(r)->codeBuffer)) return &s;
  return nullptr;
}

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
  auto* a = host::AsAddon(r);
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

// Scripts that appeared in, or left, the game's list since the last look.
void Session::Refresh(const Script* stepping, int32_t ip) {
  std::vector<host::HostRecord*> now = host::ActiveRecords();
  for (auto it = scripts_.begin(); it != scripts_.end();) {
    bool present = false;
    for (host::HostRecord* r : now)
      if (r == it->record && (it->host || host::AsAddon(r)->codeBuffer == it->code)) present = true;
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
    for (int i = 0; i < krix::kLocalSlots; ++i)
      if (Slots(r)[i]) e.args.push_back(static_cast<uint32_t>(i)), e.args.push_back(Slots(r)[i]);
    Emit(std::move(e));
    scripts_.push_back(s);
  }
}

}  // namespace kxrun
