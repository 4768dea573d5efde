// The scripts the runner knows: each record matched to its input file, places in
// them, and the scripts that appeared in or left the game's list.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <unordered_set>

#include "session_state.h"

namespace kxrun {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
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
  // Its end is still its own: a script that runs past its last command stops there.
  if (s.file && (p.offset < 0 || p.offset > static_cast<int64_t>(s.file->bytes.size()))) {
    p.outside = true;
    p.address = static_cast<uint32_t>(ip);
    p.offset = -1;
  }
  if (s.file) p.source = s.file->SourceAt(p.offset);
  return p;
}

Script* Session::Find(const host::HostRecord* r) {
  auto it = byRecord_.find(r);
  if (it == byRecord_.end()) return nullptr;
  Script& s = *it->second;
  return s.host || s.code == host::AsAddon(r)->codeBuffer ? &s : nullptr;
}

void Session::Add(const Script& s) {
  scripts_.push_back(s);
  byRecord_[s.record] = std::prev(scripts_.end());
}

// An ended script's locals are told at the end of the pass, with what it ended with.
void Session::Forget(std::list<Script>::iterator it) {
  if (stepEntry_ == &*it) stepEntry_ = nullptr;
  auto at = byRecord_.find(it->record);
  if (at != byRecord_.end() && at->second == it) byRecord_.erase(at);
  endedInPass_.push_back(*it);
  scripts_.erase(it);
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

namespace {

// One record of the list, with the code it runs (a record's address may be reused).
struct Linked {
  const host::HostRecord* record;
  const uint8_t* code;
  bool operator==(const Linked&) const = default;
};
struct LinkedHash {
  size_t operator()(const Linked& l) const {
    return std::hash<const void*>()(l.record) ^ (std::hash<const void*>()(l.code) << 1);
  }
};

}  // namespace

Event Session::EndedEvent(const Script& s, const Script* stepping, int32_t ip) const {
  Event e(Event::kEnded);
  e.place.script = s.name;
  if (reloadInStep_) {
    e.detail = "reload";
    if (stepping) e.by = PlaceOf(*stepping, ip);
  } else if (stepping) {
    if (stepping->record == s.record && stepping->code == s.code) e.place = PlaceOf(*stepping, ip);
    else e.by = PlaceOf(*stepping, ip);
  }
  return e;
}

Event Session::StartedEvent(const Script& s, const Script* stepping, int32_t ip) const {
  Event e(Event::kStarted);
  e.place = PlaceOf(s, s.record->ip);
  if (stepping) e.by = PlaceOf(*stepping, ip);
  if (reloadInStep_) e.detail = "reload";
  for (int i = 0; i < krix::kLocalSlots; ++i)
    if (s.locals[i]) e.args.push_back(static_cast<uint32_t>(i)), e.args.push_back(s.locals[i]);
  return e;
}

// Scripts that appeared in, or left, the game's list since the last look.
void Session::Refresh(const Script* stepping, int32_t ip) {
  std::vector<host::HostRecord*> now = host::ActiveRecords();
  std::unordered_set<Linked, LinkedHash> linked;
  linked.reserve(now.size());
  for (host::HostRecord* r : now) linked.insert({r, r->isAddon ? host::AsAddon(r)->codeBuffer : nullptr});
  for (auto it = scripts_.begin(); it != scripts_.end();) {
    auto next = std::next(it);
    if (!it->host && !linked.count({it->record, it->code})) {
      Emit(EndedEvent(*it, stepping, ip));
      Forget(it);
    }
    it = next;
  }
  for (host::HostRecord* r : now) {
    if (!r->isAddon || Find(r)) continue;
    Script s = Describe(r);
    Emit(StartedEvent(s, stepping, ip));
    Add(s);
  }
}

// A started script is put at the front of the list: the records there that the
// runner does not know yet, told in list order as a whole look would.
void Session::NoteStarted(const Script* stepping, int32_t ip) {
  std::vector<host::HostRecord*> fresh;
  for (host::HostRecord* r = host::ActiveHead(); r && r->isAddon && !Find(r); r = r->next) fresh.push_back(r);
  for (host::HostRecord* r : fresh) {
    Script s = Describe(r);
    Emit(StartedEvent(s, stepping, ip));
    Add(s);
  }
}

}  // namespace kxrun
