// The game's text object: its two key tables, the binary search over one, and the
// game's own lookup, which stands behind the lookup's entry until the plug-in
// overwrites it.
#include <cstring>
#include <deque>
#include <vector>

#include "game_state.h"
#include "host_sim.h"

namespace host {

namespace {

// One sorted vector for each key table: index 0 backs the text object's main entries, index 1 its
// second entries. The object holds raw pointers into these vectors, so they may change only
// through AddHostText, which publishes the new pointer and count.
std::vector<KeyEntry> keyTables[2];
// Owns the text behind each KeyEntry. A deque leaves its existing elements in place when it grows
// at the end, so the c_str() pointers already stored stay valid, even for short strings held
// inside the wstring itself.
std::deque<std::wstring> keyTexts;

// Orders keys by at most 8 unsigned bytes with ASCII capitals folded to small letters, and stops
// early at a shared zero. The folding also decides where other characters sort: "A_" comes before
// "AB" because '_' is 95 and the folded 'b' is 98. Insertion and search must both use this order,
// or the binary search misses entries.
int CompareKeys(const char* a, const char* b) {
  for (int i = 0; i < 8; ++i) {
    int x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// The host's binary search over a key table's entries, low..high inclusive.
void* __thiscall HostKeySearch(void* table, const char* key, KeyEntry* entries, int32_t low, int32_t high) {
  Call c{Fn::KeySearch};
  c.self = reinterpret_cast<uint32_t>(table);
  c.a[0] = reinterpret_cast<uint32_t>(key);
  c.a[1] = reinterpret_cast<uint32_t>(entries);
  c.a[2] = static_cast<uint32_t>(low);
  c.a[3] = static_cast<uint32_t>(high);
  c.text = Widen(key);
  c.entryEsp = gEntryEsp[kFnKeySearch];
  RecordCall(std::move(c));
  // An empty table arrives as low 0 and high -1, so the loop is skipped and the answer is null.
  while (low <= high) {
    int32_t mid = low + (high - low) / 2;
    int cmp = CompareKeys(key, entries[mid].key);
    if (cmp == 0) return &entries[mid];
    if (cmp < 0) high = mid - 1;
    else low = mid + 1;
  }
  return nullptr;
}

// The host's own text lookup, in place until the plug-in overwrites its entry.
const wchar_t* __thiscall HostTextLookup(TextObject* object, const char* key) {
  Call c{Fn::HostTextLookup};
  c.self = reinterpret_cast<uint32_t>(object);
  c.text = Widen(key);
  RecordCall(std::move(c));
  // The search is called through the build's address, not as HostKeySearch directly, so whatever
  // code stands at that entry is what runs.
  auto find = [&](KeyEntry* entries, int32_t count) -> const wchar_t* {
    auto* hit = static_cast<KeyEntry*>(
        reinterpret_cast<void*(__thiscall*)(void*, const char*, KeyEntry*, int32_t, int32_t)>(Build().keySearch)(
            object, key, entries, 0, count - 1));
    return hit ? hit->text : nullptr;
  };
  if (const wchar_t* t = find(object->mainEntries, object->mainCount)) return t;
  // The second table counts only after a miss in the main one, and only with both flags nonzero. A
  // miss in both gives an empty string, not null.
  if (object->flag34 && object->flag33)
    if (const wchar_t* t = find(object->secondEntries, object->secondCount)) return t;
  return L"";
}

}  // namespace

void AddTextTargets(HostTargets* t) {
  t->fn[kFnKeySearch] = reinterpret_cast<const void*>(&HostKeySearch);
  t->textLookup = reinterpret_cast<const void*>(&HostTextLookup);
}

TextObject* HostTextObject() { return reinterpret_cast<TextObject*>(kHostTextObject); }

const wchar_t* ReachTextLookup(const char* key) { return Routines().textCall(HostTextObject(), key); }

// Inserts in CompareKeys order, ahead of any equal key. Table 0 is the main one, 1 the second.
void AddHostText(int table, const char* key, const wchar_t* text) {
  keyTexts.emplace_back(text);
  KeyEntry e{keyTexts.back().c_str(), {}};
  // Copies at most 7 characters into a zeroed key, so the last byte stays zero and longer keys are
  // cut.
  std::strncpy(e.key, key, 7);
  std::vector<KeyEntry>& t = keyTables[table];
  auto at = t.begin();
  while (at != t.end() && CompareKeys(at->key, e.key) < 0) ++at;
  // The insert may move the whole vector, which is why the object's pointer is set again
  // afterwards along with the count.
  t.insert(at, e);
  TextObject* o = HostTextObject();
  if (table == 0) {
    o->mainEntries = t.data();
    o->mainCount = static_cast<int32_t>(t.size());
  } else {
    o->secondEntries = t.data();
    o->secondCount = static_cast<int32_t>(t.size());
  }
}

void SetTextFlags(uint8_t flag33, uint8_t flag34) {
  HostTextObject()->flag33 = flag33;
  HostTextObject()->flag34 = flag34;
}

}  // namespace host
