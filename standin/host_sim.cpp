#include "host_sim.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace host {

namespace {

// ---- process-wide state of the stand-in game ----
bool prepared = false;
Image image = Image::Build0;
const GameLayout* L = &kBuilds[0];
HostRoutines routines{};
HMODULE krix = nullptr;
// Set before the load is tried, so a failed load is remembered too and StartGame keeps returning
// false for the rest of the process.
bool krixTried = false;
std::string workDir;
std::vector<std::string> workDirs;  // removed at exit
// Offsets count from kHostCodeBase. An entry outlives the script's own end, so a reload brings
// ended scripts back; only StopHostScripts forgets them.
int started[kHostSlots];            // entry offset of each started host slot, -1 if none
bool checkLinks = true;
// Switches off the log entries for groups 1 to 14 only; the counters in groupCalls go on counting.
bool recordGroupCalls = true;
uint64_t groupCalls[15];
std::vector<Call> calls;
std::function<void()> onReload;
std::function<void(uint32_t, uint32_t)> onDetached;
uint32_t detachedResult = 0;
PassWatch passWatch;
std::string krixPathOverride;

// Pools and key tables owned by the host.
std::vector<uint8_t> poolElements[3];
std::vector<uint8_t> poolFlags[3];
std::vector<KeyEntry> keyTables[2];
// A deque, because adding at its end never moves the strings already there. KeyEntry::text points
// into them, and a vector that grew would leave those pointers dangling.
std::deque<std::wstring> keyTexts;

uint8_t* SS() { return reinterpret_cast<uint8_t*>(L->scriptSpace); }
uint32_t* HP() { return reinterpret_cast<uint32_t*>(L->paramArray); }

// Operands follow one another without padding, so a value may start at an odd offset. Copying the
// bytes avoids an unaligned typed read.
uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Index 16 and 17 run on from locals into extraSlots: 48 + 4 * 16 = 112, right behind the sixteen
// locals. Index 18 would land on isActive at 120, which is why callers check index < 18 first.
uint8_t* LocalSlot(HostRecord* r, uint32_t index) {
  return reinterpret_cast<uint8_t*>(r) + offsetof(HostRecord, locals) + 4 * index;
}

void Record(Call c) { calls.push_back(std::move(c)); }
std::wstring Widen(const char* s);

// ---- the host's own script machinery ----

// The host's operand reader: the same encoding the plug-in reads.
void HostCollect(HostRecord* r, int n) {
  uint8_t* ss = SS();
  for (int i = 0; i < n; ++i) {
    // An operand is a type byte followed by its value, and ip must end up behind both or the next
    // fetch reads operand bytes as an opcode. Types 1 and 6 hold four bytes, 2 a global's offset,
    // 3 a local's index, 4 and 5 a byte or word that is zero-extended: a byte FF arrives as 255,
    // not -1. An unknown type takes only its type byte and leaves the parameter slot as it was.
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
        continue;
    }
    // Operands past the 32nd are still read, so that ip stays in step, but their values are
    // dropped.
    if (i < kParamSlots) HP()[i] = v;
  }
}

// Writes the parameter slots back to the variables named at ip, so a command puts its results into
// HP() first and calls this after HostCollect has moved ip past the inputs. Only globals (2) and
// locals (3) can be written.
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

// Folds one test into condResult. State 0 means a lone test that simply sets it; 1 to 8 count down
// the tests of an AND group, 21 to 28 those of an OR group. Example: logic 22 clears condResult; a
// false test leaves 0 and state 21, a true one then gives 1 and state 0. Other states leave both
// fields alone.
void HostFold(HostRecord* r, bool result) {
  uint8_t v = result ? 1 : 0;
  // The negation applies to the single test, before it joins the group, not to the group's
  // outcome.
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

// A target of zero or more is an offset into script memory; a negative one counts from
// kHostCodeBase, so -40 leads to 225512 + 40 = 225552. The 0 returned is handed on by HostStep and
// means that the record's turn continues.
uint32_t HostJump(HostRecord* r) {
  int32_t t = static_cast<int32_t>(HP()[0]);
  r->ip = t >= 0 ? t : kHostCodeBase - t;
  return 0;
}

// The counter moves before the early return, so GroupCalls also covers group 0 and the time when
// logging is off.
void RecordGroup(int g, HostRecord* r, uint32_t opcode) {
  ++groupCalls[g];
  if (!recordGroupCalls || g == 0) return;
  Call c{Fn::Group};
  c.self = reinterpret_cast<uint32_t>(r);
  c.a[0] = g;
  c.a[1] = opcode;
  c.entryEsp = gEntryEsp[kFnGroup0 + g];
  Record(std::move(c));
}

uint32_t RunGroup0(HostRecord* r, uint32_t opcode) {
  switch (opcode) {
    case op::kNop:
      return 0;
    case op::kWait:
      return 1;
    case op::kEndHostScript: {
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
      volatile float f = opcode == op::kAddFloat ? a + b : opcode == op::kSubFloat ? a - b
                         : opcode == op::kMulFloat ? a * b : a / b;
      float result = f;
      std::memcpy(&HP()[0], &result, 4);
      HostStore(r, 1);
      return 0;
    }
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
      r->logicState = static_cast<uint16_t>(HP()[0]);
      if (r->logicState >= 1 && r->logicState <= 8) r->condResult = 1;
      if (r->logicState >= 21 && r->logicState <= 28) r->condResult = 0;
      return 0;
    case op::kReload:
      HostCollect(r, 1);
      routines.reload[HP()[0] % 3]();
      return 1;
    case op::kDetach:
      HostCollect(r, 2);
      routines.detach(HP()[0], HP()[1]);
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
      if (r->gosubDepth > 0) r->ip = r->gosubStack[--r->gosubDepth];
      return 0;
    case op::kShowText: {
      // A name field: 8 raw bytes, as the game keeps its text keys.
      char key[9] = {};
      std::memcpy(key, SS() + r->ip, 8);
      r->ip += 8;
      const wchar_t* answer = routines.textCall(HostTextObject(), key);
      Call c{Fn::ShowText};
      c.self = reinterpret_cast<uint32_t>(r);
      c.a[0] = reinterpret_cast<uint32_t>(answer);
      c.text = Widen(key);
      if (answer) c.answer = answer;
      Record(std::move(c));
      return 0;
    }
    case op::kTrace: {
      HostCollect(r, 1);
      Call c{Fn::Trace};
      c.self = reinterpret_cast<uint32_t>(r);
      c.a[0] = HP()[0];
      c.a[1] = r->condResult;
      Record(std::move(c));
      return 0;
    }
    default:
      return 0;
  }
}

// One instance per group gives each stub its own C++ function, which is how the group number is
// known without being passed. Groups 1 to 14 only log the call: they read no operands, so ip stays
// right behind the opcode word.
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
  // The top bit of the word is the negation, the other fifteen the opcode: 0x800A is opcode 10
  // with notFlag set. The flag is written anew for every command, so it never carries over to the
  // next test.
  uint16_t word = Load16(SS() + r->ip);
  r->notFlag = static_cast<uint8_t>(word >> 15);
  r->ip += 2;
  uint32_t opcode = word & 0x7FFFu;
  switch (opcode) {
    case op::kJump:
      HostCollect(r, 1);
      return HostJump(r);
    case op::kJumpIfFalse:
      // The operand is read even when the jump is not taken, as ip has to pass it either way.
      HostCollect(r, 1);
      return r->condResult ? 0 : HostJump(r);
    case op::kGosub:
      HostCollect(r, 1);
      // HostCollect has already moved ip behind the operand, so the saved value is the place where
      // the caller goes on. The check keeps the depth within the six entries of gosubStack.
      if (r->gosubDepth < 6) r->gosubStack[r->gosubDepth++] = r->ip;
      return HostJump(r);
    default:
      break;
  }
  // Fifteen groups of one hundred end at 1499, so this also guards the index below: 1499 / 100 =
  // 14 is the last handler.
  if (opcode >= 1500) {
    Call c{Fn::HostStepUnknown};
    c.self = reinterpret_cast<uint32_t>(r);
    c.a[0] = opcode;
    Record(std::move(c));
    // Steps back onto the opcode. The record stays where it is and meets the same opcode again on
    // its next turn, instead of reading its operands as commands.
    r->ip -= 2;
    return 1;
  }
  return reinterpret_cast<HostGroupFn>(L->groupHandlers[opcode / 100])(r, opcode);
}

// Clears the links as well, so a record that is still in the list must be unlinked first or the
// list dropped as a whole. Copying at most seven characters into the zeroed name keeps it
// terminated.
void InitHostRecord(HostRecord* r, int32_t entry, const char* name) {
  std::memset(r, 0, sizeof *r);
  std::strncpy(r->name, name, 7);
  r->ip = kHostCodeBase + entry;
  r->host131 = 1;
}

// New records go to the head, so the script started last runs first in a pass. The record must not
// be linked already.
void LinkFront(HostRecord* r) {
  HostRecord*& head = ActiveHead();
  r->next = head;
  r->prev = nullptr;
  if (head) head->prev = r;
  head = r;
  r->isActive = 1;
}

// The host's reload: every one of its scripts restarts from a fresh record and the
// list is built anew, whatever it held before.
uint32_t __cdecl HostReloadTrigger() {
  Call c{Fn::ReloadTrigger};
  c.entryEsp = gEntryEsp[kFnReloadTrigger];
  Record(std::move(c));
  // The old list is dropped, not unlinked record by record. Add-on records that were in it keep
  // their old links but can no longer be reached from the head.
  ActiveHead() = nullptr;
  for (int slot = 0; slot < kHostSlots; ++slot) {
    if (started[slot] < 0) continue;
    HostRecord* r = HostSlot(slot);
    // The name is saved first, because InitHostRecord zeroes the record it lives in.
    char name[8];
    std::memcpy(name, r->name, 8);
    name[7] = 0;
    InitHostRecord(r, started[slot], name);
    LinkFront(r);
  }
  // Runs after the list is rebuilt, so the callback sees the restarted scripts, with the highest
  // started slot at the head.
  if (onReload) onReload();
  return 0xDEAD0001;  // ignored by whoever replaces the call
}

uint32_t __cdecl HostDetachedRoutine(uint32_t first, uint32_t second) {
  Call c{Fn::DetachedRoutine};
  c.a[0] = first;
  c.a[1] = second;
  // The list as it stands when the routine is entered, taken before the callback can change it.
  c.active = ActiveRecords();
  c.entryEsp = gEntryEsp[kFnDetachedRoutine];
  Record(std::move(c));
  if (onDetached) onDetached(first, second);
  return detachedResult;
}

// handle = (slot << 8) | flag byte of the slot
uint32_t PoolGetAtImpl(int p, EntityPool* pool, uint32_t handle) {
  uint32_t result = 0;
  if (pool) {
    // Example for pool 0: handle 0x0205 means slot 2 with flag byte 5. If flags[2] is 5 the answer
    // is elements + 2 * 1752 = elements + 3504; with another flag byte the handle is stale and the
    // answer is 0. The unsigned comparison bounds the slot before flags is read.
    uint32_t slot = handle >> 8;
    if (slot < static_cast<uint32_t>(pool->size) && pool->flags[slot] == (handle & 0xFF))
      result = reinterpret_cast<uint32_t>(pool->elements + slot * kPoolElementSize[p]);
  }
  Call c{Fn::PoolGetAt};
  c.self = reinterpret_cast<uint32_t>(pool);
  c.a[0] = p;
  c.a[1] = handle;
  c.a[2] = result;
  c.entryEsp = gEntryEsp[kFnPoolGetAt0 + p];
  Record(std::move(c));
  return result;
}

// The inverse of PoolGetAtImpl. The division rounds down, so an address inside an element still
// finds its slot: offset 3600 in pool 0 gives slot 2, and flag byte 5 makes handle 0x0205. Failure
// is 0xFFFFFFFF, since 0 is a valid handle for slot 0 with flag byte 0.
uint32_t PoolGetIndexImpl(int p, EntityPool* pool, uint32_t address) {
  uint32_t result = 0xFFFFFFFFu;
  if (pool && pool->size > 0) {
    uint32_t offset = address - reinterpret_cast<uint32_t>(pool->elements);
    uint32_t slot = offset / kPoolElementSize[p];
    if (slot < static_cast<uint32_t>(pool->size)) result = (slot << 8) | pool->flags[slot];
  }
  Call c{Fn::PoolGetIndex};
  c.self = reinterpret_cast<uint32_t>(pool);
  c.a[0] = p;
  c.a[1] = address;
  c.a[2] = result;
  c.entryEsp = gEntryEsp[kFnPoolGetIndex0 + p];
  Record(std::move(c));
  return result;
}

// The element size depends on the pool number, which the caller does not pass; it follows from the
// stub that was called, hence one instance per pool.
template <int P>
uint32_t __thiscall PoolGetAt(EntityPool* pool, uint32_t handle) {
  return PoolGetAtImpl(P, pool, handle);
}
template <int P>
uint32_t __thiscall PoolGetIndex(EntityPool* pool, uint32_t address) {
  return PoolGetIndexImpl(P, pool, address);
}

// Compares at most eight bytes, ignoring ASCII case, so keys without a terminator are fine.
// AddHostText sorts by this order and HostKeySearch relies on it; the two must go on sharing this
// function.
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

std::wstring Widen(const char* s) {
  std::wstring w;
  for (; s && *s; ++s) w += static_cast<wchar_t>(static_cast<unsigned char>(*s));
  return w;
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
  Record(std::move(c));
  // Both bounds are inclusive. For an empty table the lookup passes high = -1, so the loop does
  // not run and the answer is null.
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
  Record(std::move(c));
  // Searches through the address of the key search, not the C++ function, so the host's own
  // searches are logged with their entry ESP like any other caller's.
  auto find = [&](KeyEntry* entries, int32_t count) -> const wchar_t* {
    auto* hit = static_cast<KeyEntry*>(
        reinterpret_cast<void*(__thiscall*)(void*, const char*, KeyEntry*, int32_t, int32_t)>(L->keySearch)(
            object, key, entries, 0, count - 1));
    return hit ? hit->text : nullptr;
  };
  if (const wchar_t* t = find(object->mainEntries, object->mainCount)) return t;
  // The second table counts only when both flag bytes are non-zero, and only after the main table
  // had no text for the key.
  if (object->flag34 && object->flag33)
    if (const wchar_t* t = find(object->secondEntries, object->secondCount)) return t;
  return L"";
}

void __cdecl FontScale(float x, float y) {
  Call c{Fn::FontScale};
  c.f[0] = x;
  c.f[1] = y;
  c.entryEsp = gEntryEsp[kFnFontScale];
  Record(std::move(c));
}

void __cdecl FontSettingA(int32_t v) {
  Call c{Fn::FontSettingA};
  c.a[0] = static_cast<uint32_t>(v);
  c.entryEsp = gEntryEsp[kFnFontSettingA];
  Record(std::move(c));
}

void __cdecl FontSettingB() {
  Call c{Fn::FontSettingB};
  c.entryEsp = gEntryEsp[kFnFontSettingB];
  Record(std::move(c));
}

void __cdecl PrintString(float x, float y, const wchar_t* text) {
  Call c{Fn::PrintString};
  c.f[0] = x;
  c.f[1] = y;
  c.a[0] = reinterpret_cast<uint32_t>(text);
  // Read at the moment of printing, so the entry shows the colour in force for this very string.
  c.a[1] = FontColour();
  if (text) c.text = text;
  c.entryEsp = gEntryEsp[kFnPrintString];
  Record(std::move(c));
}

// Each id in HostFnId has its line here. An id added there without one would leave a null target
// behind its stub.
HostTargets Targets() {
  HostTargets t{};
  auto P = [](auto f) { return reinterpret_cast<const void*>(f); };
  t.fn[kFnHostStep] = P(&HostStep);
  const void* groups[15] = {P(&GroupHandler<0>),  P(&GroupHandler<1>),  P(&GroupHandler<2>),
                            P(&GroupHandler<3>),  P(&GroupHandler<4>),  P(&GroupHandler<5>),
                            P(&GroupHandler<6>),  P(&GroupHandler<7>),  P(&GroupHandler<8>),
                            P(&GroupHandler<9>),  P(&GroupHandler<10>), P(&GroupHandler<11>),
                            P(&GroupHandler<12>), P(&GroupHandler<13>), P(&GroupHandler<14>)};
  for (int g = 0; g < 15; ++g) t.fn[kFnGroup0 + g] = groups[g];
  t.fn[kFnReloadTrigger] = P(&HostReloadTrigger);
  t.fn[kFnDetachedRoutine] = P(&HostDetachedRoutine);
  t.fn[kFnPoolGetAt0 + 0] = P(&PoolGetAt<0>);
  t.fn[kFnPoolGetAt0 + 1] = P(&PoolGetAt<1>);
  t.fn[kFnPoolGetAt0 + 2] = P(&PoolGetAt<2>);
  t.fn[kFnPoolGetIndex0 + 0] = P(&PoolGetIndex<0>);
  t.fn[kFnPoolGetIndex0 + 1] = P(&PoolGetIndex<1>);
  t.fn[kFnPoolGetIndex0 + 2] = P(&PoolGetIndex<2>);
  t.fn[kFnKeySearch] = P(&HostKeySearch);
  t.fn[kFnFontScale] = P(&FontScale);
  t.fn[kFnFontSettingA] = P(&FontSettingA);
  t.fn[kFnFontSettingB] = P(&FontSettingB);
  t.fn[kFnPrintString] = P(&PrintString);
  t.textLookup = P(&HostTextLookup);
  return t;
}

// ---- files ----

std::string WinPath(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// Deletes by names relative to each folder, so that entries whose full path is
// longer than the system's path limit still go.
void DeleteTreeHere(const std::string& dir) {
  // If the folder cannot be entered, nothing is deleted and the current directory stays as it was.
  // Going on would delete the contents of whatever folder is current.
  if (!SetCurrentDirectoryA(dir.c_str())) return;
  WIN32_FIND_DATAA f;
  HANDLE h = FindFirstFileA("*", &f);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = f.cFileName;
      if (name == "." || name == "..") continue;
      if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // The call comes back with this folder current again, by way of the ".." below, so the
        // names still to come resolve correctly.
        DeleteTreeHere(name);
      } else {
        // DeleteFileA refuses read-only files, so the attribute goes first.
        SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(name.c_str());
      }
    } while (FindNextFileA(h, &f));
    FindClose(h);
  }
  // A folder can't be removed while it is the current directory or while a search handle on it is
  // open, hence the close and the step up before the removal.
  SetCurrentDirectoryA("..");
  RemoveDirectoryA(dir.c_str());
}

// DeleteTreeHere leaves the process in the parent of dir, so the caller's directory is put back
// here. If that one was inside the deleted tree, the process stays in the parent.
void DeleteTree(const std::string& dir) {
  char cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(MAX_PATH, cwd);
  DeleteTreeHere(dir);
  if (n > 0 && n < MAX_PATH) SetCurrentDirectoryA(cwd);
}

void RemoveWorkDirs() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // The current directory is normally the newest work folder, which could not be removed from
  // within. From here DeleteTree also restores the temp folder between the trees.
  SetCurrentDirectoryA(temp);
  for (const std::string& d : workDirs) DeleteTree(d);
  workDirs.clear();
}

// Creates every folder that is followed by a backslash: "a\b\c.txt" makes "a" and "a\b" but leaves
// the last part alone. Failures, including folders that already exist, are ignored; the caller
// finds out when it opens or checks the path.
bool MakeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '\\') continue;
    std::string part = path.substr(0, i);
    CreateDirectoryA(part.c_str(), nullptr);
  }
  return true;
}

// The heap on which IsLiveRecord looks up add-on records: that of msvcrt where its handle can be
// had, else the process heap. Resolved once and kept.
HANDLE CrtHeap() {
  static HANDLE heap = [] {
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    auto get = crt ? reinterpret_cast<intptr_t(__cdecl*)()>(reinterpret_cast<void*>(GetProcAddress(crt, "_get_heap_handle")))
                   : nullptr;
    return get ? reinterpret_cast<HANDLE>(get()) : GetProcessHeap();
  }();
  return heap;
}

// ---- watching VirtualProtect ----

using NtProtectFn = LONG(NTAPI*)(HANDLE, void**, SIZE_T*, ULONG, ULONG*);
// Doubles as the sign that the hook is in place. It must be set before the entry is overwritten,
// since the recorder has no other way to change protection.
NtProtectFn ntProtect = nullptr;
bool recordingProtect = false;
std::vector<ProtectCall> protectCalls;

// The system call rounds address and size to whole pages in place, so it gets copies and the
// recorder can log the values the caller asked for.
LONG Protect(void* address, SIZE_T size, ULONG protect, ULONG* old) {
  void* a = address;
  SIZE_T n = size;
  return ntProtect(GetCurrentProcess(), &a, &n, protect, old);
}

BOOL WINAPI RecordingVirtualProtect(void* address, SIZE_T size, DWORD protect, DWORD* old) {
  // The bytes are taken before the protection changes, so the call that opens a site shows the old
  // code and the one that closes it shows what was written between. Outside the image range they
  // stay zero.
  ProtectCall call{reinterpret_cast<uintptr_t>(address), static_cast<uint32_t>(size), protect, 0, {}};
  if (recordingProtect && call.address >= kImageFirst && call.address + 5 <= kImageEnd)
    std::memcpy(call.bytes, address, 5);
  ULONG previous = 0;
  LONG status = Protect(address, size, protect, &previous);
  if (old) *old = previous;
  call.oldProtect = previous;
  if (recordingProtect) protectCalls.push_back(call);
  return status >= 0;
}

// Overwrites the entry of the system's VirtualProtect with a jump to the recorder;
// whoever resolves VirtualProtect (our own calls and the plug-in's imports) lands there.
void HookVirtualProtect() {
  if (ntProtect) return;
  ntProtect = reinterpret_cast<NtProtectFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtProtectVirtualMemory")));
  auto* entry = reinterpret_cast<uint8_t*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "VirtualProtect"));
  ULONG old = 0;
  // Uses the system call directly, because VirtualProtect is the very function being rewritten.
  Protect(entry, 5, PAGE_EXECUTE_READWRITE, &old);
  entry[0] = 0xE9;
  Store32(entry + 1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&RecordingVirtualProtect) -
                                          (reinterpret_cast<uintptr_t>(entry) + 5)));
  Protect(entry, 5, old, &old);
  FlushInstructionCache(GetCurrentProcess(), entry, 5);
}

}  // namespace

// Switching on starts an empty list; switching off keeps it for reading. The hook itself stays in
// place for the rest of the process and merely passes calls on.
void RecordProtect(bool on) {
  HookVirtualProtect();
  if (on) protectCalls.clear();
  recordingProtect = on;
}

const std::vector<ProtectCall>& ProtectCalls() { return protectCalls; }

// ---- start-up ----

bool Prepare(Image wanted) {
  // The image is fixed for the life of the process. A later call changes nothing and only tells
  // whether the wanted image is the one in place.
  if (prepared) return wanted == image;
  image = wanted;
  // OtherExe borrows the layout of build 0 and differs only in the identifying value written
  // below.
  L = &kBuilds[wanted == Image::Build1 ? 1 : 0];
  // Zero-initialised entries would read as scripts started at offset 0, and the first reload would
  // link all 128 slots.
  for (int& s : started) s = -1;
  *reinterpret_cast<uint32_t*>(kIdentAddress) = wanted == Image::OtherExe ? kIdentOther : L->ident;
  routines = EmitHostCode(*L, Targets());
  ActiveHead() = nullptr;
  SetScreen(640, 480);
  FontColour() = 0xFF808080u;
  for (int p = 0; p < 3; ++p) SetPool(p, 0);
  *HostTextObject() = TextObject{};
  FreshWorkDir();
  std::atexit(RemoveWorkDirs);
  prepared = true;
  return true;
}

const GameLayout& Layout() { return *L; }
Image CurrentImage() { return image; }

// Process id and tick count set processes apart, the counter two calls within one tick. The new
// folder becomes the current directory, which is what the relative paths of WriteFile and its
// neighbours resolve against.
std::string FreshWorkDir() {
  static int counter = 0;
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  char name[MAX_PATH + 64];
  std::snprintf(name, sizeof name, "%skrixhost_%lu_%lu_%d", temp, GetCurrentProcessId(), GetTickCount(), counter++);
  DeleteTree(name);
  CreateDirectoryA(name, nullptr);
  SetCurrentDirectoryA(name);
  workDir = name;
  workDirs.push_back(workDir);
  return workDir;
}

const std::string& WorkDir() { return workDir; }

bool WriteFile(const std::string& relPath, const std::vector<uint8_t>& bytes) {
  std::string path = WinPath(relPath);
  MakeParents(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close counts as well: buffered bytes may reach the disk only then, and a full disk would
  // show up there.
  return std::fclose(f) == 0 && ok;
}

bool WriteText(const std::string& relPath, const std::string& text) {
  return WriteFile(relPath, std::vector<uint8_t>(text.begin(), text.end()));
}

bool MakeDir(const std::string& relPath) {
  std::string path = WinPath(relPath);
  // The added backslash makes MakeParents create the last folder too. The attribute check then
  // decides, so a folder that was already there counts as success.
  MakeParents(path + "\\");
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& relPath) { return DeleteFileA(WinPath(relPath).c_str()) != 0; }

const char* KrixPath() {
  static std::string path = [] {
    std::string p = KRIX_DLL_PATH;
    // An absolute Unix path is reached through drive Z:, where Wine maps the root by default:
    // "/x/k.dll" becomes "Z:\x\k.dll".
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    return WinPath(p);
  }();
  return krixPathOverride.empty() ? path.c_str() : krixPathOverride.c_str();
}

// Has an effect only before the first LoadKrix, which reads the path once.
void SetKrixPath(const std::string& path) { krixPathOverride = path; }

HMODULE LoadKrix() {
  if (krixTried) return krix;
  krixTried = true;
  krix = LoadLibraryA(KrixPath());
  return krix;
}

bool KrixLoaded() { return krix != nullptr; }

bool InKrix(uintptr_t address) {
  if (!krix) return false;
  auto base = reinterpret_cast<uintptr_t>(krix);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(krix);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  // SizeOfImage comes from the headers of the loaded module and covers all its sections. The end
  // is exclusive.
  return address >= base && address < base + nt->OptionalHeader.SizeOfImage;
}

uint8_t BranchOpcode(uintptr_t site) { return *reinterpret_cast<const uint8_t*>(site); }

uintptr_t BranchTarget(uintptr_t site) {
  // The displacement counts from the end of the five-byte instruction: at 0x401000 with 0x100
  // stored, the target is 0x401105. Backward branches work through 32-bit wrap-around.
  int32_t rel;
  std::memcpy(&rel, reinterpret_cast<const void*>(site + 1), 4);
  return site + 5 + static_cast<uint32_t>(rel);
}

// Only the first call prepares memory, runs beforeLoad and loads the plug-in, so beforeLoad is the
// last chance to change what the plug-in finds while loading. Later calls skip it and fail if they
// want another image.
bool StartGame(Image wanted, const std::function<void()>& beforeLoad) {
  if (!krixTried) {
    if (!Prepare(wanted)) return false;
    if (beforeLoad) beforeLoad();
    LoadKrix();
  } else if (wanted != image) {
    return false;
  }
  // Every successful start, the first included, stops leftover scripts, empties the add-on folder
  // and clears the log, so calls logged during the load are gone too.
  StopHostScripts();
  ClearAddonFolder();
  ClearCalls();
  return krix != nullptr;
}

void ClearAddonFolder() {
  DeleteTree(workDir + "\\krix");
  CreateDirectoryA((workDir + "\\krix").c_str(), nullptr);
}

// ---- host memory ----

uint8_t* ScriptSpace() { return SS(); }
// A byte offset, not an index. Sixteen bits reach 65535 at most, well below the script code at
// 225512.
uint32_t& Global(uint16_t offset) { return *reinterpret_cast<uint32_t*>(SS() + offset); }
uint32_t* Params() { return HP(); }
HostRecord*& ActiveHead() { return *reinterpret_cast<HostRecord**>(L->activeListHead); }
HostRecord* HostSlot(int slot) { return reinterpret_cast<HostRecord*>(L->hostScriptArray + 136 * slot); }
uint32_t& FontColour() { return *reinterpret_cast<uint32_t*>(L->fontColour); }

void SetScreen(uint32_t width, uint32_t height) {
  Store32(reinterpret_cast<uint8_t*>(kScreenRecord) + 12, width);
  Store32(reinterpret_cast<uint8_t*>(kScreenRecord) + 16, height);
}

// Both protection changes go through VirtualProtect, so they appear in ProtectCalls while
// recording is on.
void PlaceHostFunction(uintptr_t at, const void* target) {
  DWORD old;
  VirtualProtect(reinterpret_cast<void*>(at), 5, PAGE_EXECUTE_READWRITE, &old);
  auto* p = reinterpret_cast<uint8_t*>(at);
  p[0] = 0xE9;
  Store32(p + 1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) - (at + 5)));
  VirtualProtect(reinterpret_cast<void*>(at), 5, PAGE_EXECUTE_READ, &old);
  FlushInstructionCache(GetCurrentProcess(), p, 5);
}

// ---- host scripts ----

void SetHostCode(const std::vector<uint8_t>& code) {
  // 524288 - 225512 leaves 298776 bytes; longer code is cut off there. Shorter code does not clear
  // what an earlier call left behind it.
  size_t room = kScriptSpaceSize - kHostCodeBase;
  std::memcpy(SS() + kHostCodeBase, code.data(), code.size() < room ? code.size() : room);
}

// Expects a slot that is not in the list: the record is wiped and put at the head, and its old
// neighbours would keep pointing at it.
HostRecord* StartHostScript(int slot, int32_t entry, const char* name) {
  HostRecord* r = HostSlot(slot);
  InitHostRecord(r, entry, name);
  LinkFront(r);
  started[slot] = entry;
  return r;
}

void StopHostScripts() {
  for (int slot = 0; slot < kHostSlots; ++slot) {
    if (started[slot] < 0) continue;
    started[slot] = -1;
    HostRecord* r = HostSlot(slot);
    // A script that ended by itself is already unlinked; its old links must not be used again.
    if (!r->isActive) continue;
    // Without a prev the head moves only if it really is this record, so a list rebuilt without it
    // stays untouched.
    if (r->prev) r->prev->next = r->next;
    else if (ActiveHead() == r) ActiveHead() = r->next;
    if (r->next) r->next->prev = r->prev;
    r->isActive = 0;
  }
}

// ---- running ----

void SetCheckLinks(bool on) { checkLinks = on; }
void SetPassWatch(PassWatch watch) { passWatch = std::move(watch); }

bool IsLiveRecord(const void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = L->hostScriptArray;
  // A host record has to start exactly on a slot: first + 272 is slot 2, first + 140 lies inside
  // slot 1 and is refused.
  if (a >= first && a < first + 136 * kHostSlots) return (a - first) % 136 == 0;
  if (!a) return false;
  HANDLE heap = CrtHeap();
  // Anything else has to be a valid heap block with room for the 160 bytes of an add-on record,
  // which catches links to freed records before their fields are read.
  if (!HeapValidate(heap, 0, p)) return false;
  SIZE_T size = HeapSize(heap, 0, p);
  return size != static_cast<SIZE_T>(-1) && size >= sizeof(AddonRecord);
}

uint32_t Step(HostRecord* record) { return routines.step(record); }

// Visits the active list once, giving each record steps until one ends its turn. The order
// argument decides whether the follower is fixed before the record runs or read from it
// afterwards, which matters when a step unlinks, frees or adds records. Faults are counted in the
// report, not thrown.
PassReport RunPass(NextOrder order, int commandLimit) {
  PassReport rep;
  HostRecord* r = ActiveHead();
  while (r) {
    if (checkLinks && !IsLiveRecord(r)) {
      ++rep.deadLinks;
      break;
    }
    // Bounds the walk when the links form a loop or records keep being added ahead of it.
    if (rep.visits >= kVisitLimit) {
      ++rep.endless;
      break;
    }
    HostRecord* nextBefore = r->next;
    ++rep.visits;
    int n = 0;
    for (;;) {
      if (passWatch.before) passWatch.before(r);
      uint32_t result = routines.step(r);
      ++n;
      // Checked after every single step, because the next one overwrites both values.
      if (gSiteEsp[kSiteStep].before != gSiteEsp[kSiteStep].after) ++rep.espMismatches;
      if (passWatch.after) passWatch.after(r, result);
      // Only the low byte decides: 0x100 lets the record go on, 1 ends its turn.
      if (result & 0xFF) break;
      if (n >= commandLimit) {
        ++rep.runaways;
        if (passWatch.limitReached) passWatch.limitReached(r);
        break;
      }
    }
    rep.commands += n;
    if (order == NextOrder::BeforeProcessing) {
      r = nextBefore;
      continue;
    }
    if (checkLinks && !IsLiveRecord(r)) {  // about to read next from it
      ++rep.deadLinks;
      break;
    }
    r = r->next;
  }
  return rep;
}

PassReport RunPasses(int count, NextOrder order) {
  PassReport total;
  for (int i = 0; i < count; ++i) {
    PassReport p = RunPass(order);
    total.visits += p.visits;
    total.commands += p.commands;
    total.espMismatches += p.espMismatches;
    total.runaways += p.runaways;
    total.deadLinks += p.deadLinks;
    total.endless += p.endless;
  }
  return total;
}

// Head first. The walk ends quietly at a dead link or after 10000 records, so a short result may
// mean a broken list; CheckActiveList names the fault.
std::vector<HostRecord*> ActiveRecords() {
  std::vector<HostRecord*> out;
  for (HostRecord* r = ActiveHead(); r && out.size() < 10000; r = r->next) {
    if (checkLinks && !IsLiveRecord(r)) break;
    out.push_back(r);
  }
  return out;
}

std::vector<AddonRecord*> ActiveAddons() {
  std::vector<AddonRecord*> out;
  for (HostRecord* r : ActiveRecords())
    if (r->isAddon) out.push_back(static_cast<AddonRecord*>(r));
  return out;
}

std::vector<std::string> ActiveAddonNames() {
  std::vector<std::string> names;
  // Bounded at eight, since a name may fill its field without a terminator. Sorting makes the
  // result independent of the list order.
  for (AddonRecord* r : ActiveAddons()) names.emplace_back(r->name, strnlen(r->name, 8));
  std::sort(names.begin(), names.end());
  return names;
}

// Wipes the call log before it runs the print site, so earlier entries are lost. The last string
// printed counts, if there were several.
std::wstring StatusLabel() {
  ClearCalls();
  ReachPrintSite(0.0f, 0.0f, L"");
  std::vector<Call> prints = CallsOf(Fn::PrintString);
  return prints.empty() ? L"" : prints.back().text;
}

// An empty result means a sound list; otherwise the text tells the first fault found. Liveness
// comes first in each round, as the other checks read the record, and it is tested here even when
// SetCheckLinks is off.
std::string CheckActiveList() {
  char buf[160];
  HostRecord* prev = nullptr;
  int n = 0;
  for (HostRecord* r = ActiveHead(); r; prev = r, r = r->next) {
    if (!IsLiveRecord(r)) {
      std::snprintf(buf, sizeof buf, "record %d (%p) is not live", n, static_cast<void*>(r));
      return buf;
    }
    if (r->prev != prev) {
      std::snprintf(buf, sizeof buf, "record %d (%p, %.8s) has prev %p, expected %p", n, static_cast<void*>(r),
                    r->name, static_cast<void*>(r->prev), static_cast<void*>(prev));
      return buf;
    }
    if (r->isActive != 1) {
      std::snprintf(buf, sizeof buf, "record %d (%.8s) is linked with isActive %d", n, r->name, r->isActive);
      return buf;
    }
    if (++n > 10000) return "cycle in ActiveList";
  }
  return {};
}

std::vector<uint8_t> SnapshotImage() {
  const auto* first = reinterpret_cast<const uint8_t*>(kImageFirst);
  // Copies 0x6FF000 bytes, a good 7 MB; byte i stands for address kImageFirst + i.
  return std::vector<uint8_t>(first, first + (kImageEnd - kImageFirst));
}

// A difference at index 0x10 is reported as 0x401010. 0 can mean "equal" because no address in the
// image is that low.
uintptr_t FirstDifference(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  size_t n = before.size() < after.size() ? before.size() : after.size();
  for (size_t i = 0; i < n; ++i)
    if (before[i] != after[i]) return kImageFirst + i;
  return before.size() == after.size() ? 0 : kImageFirst + n;
}

// ---- other patched places ----

void ReachReloadSite(int k) { routines.reload[k](); }
uint32_t ReachDetachSite(uint32_t first, uint32_t second) { return routines.detach(first, second); }
void ReachPrintSite(float x, float y, const wchar_t* text) { routines.print(x, y, text); }
const wchar_t* ReachTextLookup(const char* key) { return routines.textCall(HostTextObject(), key); }
// Speaks of the latest run of that site's routine only.
bool SiteBalanced(SiteId site) { return gSiteEsp[site].before == gSiteEsp[site].after; }

// ---- text object ----

TextObject* HostTextObject() { return reinterpret_cast<TextObject*>(kHostTextObject); }

void AddHostText(int table, const char* key, const wchar_t* text) {
  keyTexts.emplace_back(text);
  KeyEntry e{keyTexts.back().c_str(), {}};
  // The entry's key starts zeroed and takes at most seven characters, so it is always terminated;
  // longer keys are cut.
  std::strncpy(e.key, key, 7);
  std::vector<KeyEntry>& t = keyTables[table];
  auto at = t.begin();
  while (at != t.end() && CompareKeys(at->key, e.key) < 0) ++at;
  t.insert(at, e);
  // The insertion may have moved the table's storage, so address and count are published again
  // each time.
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

// ---- pools ----

EntityPool* SetPool(int p, int slots) {
  // The extra byte here and in the flags gives even an empty pool a real address. Assigning anew
  // may move the storage, so element pointers from before the call are void.
  poolElements[p].assign(static_cast<size_t>(slots) * kPoolElementSize[p] + 1, 0);
  poolFlags[p].assign(static_cast<size_t>(slots) + 1, 0);
  auto* pool = reinterpret_cast<EntityPool*>(kHostPools + 16 * p);
  pool->elements = poolElements[p].data();
  pool->flags = poolFlags[p].data();
  pool->size = slots;
  SetPoolVariable(p, pool);
  return pool;
}

uint8_t* PoolElement(int p, int slot) { return poolElements[p].data() + static_cast<size_t>(slot) * kPoolElementSize[p]; }

void SetPoolVariable(int p, EntityPool* pool) {
  *reinterpret_cast<EntityPool**>(L->poolVariable[p]) = pool;
}

// ---- records of calls ----

const std::vector<Call>& Calls() { return calls; }

// Returns copies, which stay valid when the log is cleared or grows.
std::vector<Call> CallsOf(Fn fn) {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.fn == fn) out.push_back(c);
  return out;
}

void ClearCalls() { calls.clear(); }
void RecordCall(Call call) { Record(std::move(call)); }
// Counted since the process started; ClearCalls does not reset it, so take the difference of two
// readings.
uint64_t GroupCalls(int group) { return groupCalls[group]; }
void SetRecordGroupCalls(bool on) { recordGroupCalls = on; }
void SetOnReload(std::function<void()> f) { onReload = std::move(f); }
void SetOnDetached(std::function<void(uint32_t, uint32_t)> f) { onDetached = std::move(f); }
void SetDetachedResult(uint32_t result) { detachedResult = result; }

// ---- child processes ----

bool IsChild() {
  char v[8];
  return GetEnvironmentVariableA("KRIX_HOST_CHILD", v, sizeof v) > 0 && v[0] == '1';
}

// Returns the program's exit code, or -1 if the pipe or the process could not be created; output
// is left untouched in that case.
int RunProgram(const std::string& exe, const std::string& args, std::string* output) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
  // The pipe was made inheritable for the child's output; the read end stays with this process.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + exe + "\" " + args;
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The child has its own copy. While this one is open, the read loop below would never see the
  // end of the pipe.
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return -1;
  }
  // The output is drained before the wait: a child that fills the pipe blocks until someone reads,
  // and waiting first would hang both.
  std::string out;
  char buf[4096];
  DWORD got;
  while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(readEnd);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (output) *output = out;
  return static_cast<int>(code);
}

int RunChild(const std::string& filter, std::string* output) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  // The child inherits the environment, so the mark is set here and removed after the run; IsChild
  // is then true only over there.
  SetEnvironmentVariableA("KRIX_HOST_CHILD", "1");
  std::string out;
  int code = RunProgram(self, "--gtest_filter=" + filter, &out);
  SetEnvironmentVariableA("KRIX_HOST_CHILD", nullptr);
  // A filter that matched nothing must not pass as a success.
  if (code == 0 && out.find("[  PASSED  ]") == std::string::npos) code = -2;
  // Only a clean exit is turned into a failure here, -2 for no test run and -3 for heap
  // complaints; a non-zero code from the child is passed on as it is.
  if (code == 0 && out.find("Running 0 tests") != std::string::npos) code = -2;
  // Under heap checking the child's complaints land in its output, not ours.
  if (code == 0 && (out.find("err:heap") != std::string::npos || out.find("warn:heap") != std::string::npos))
    code = -3;
  if (output) *output = out;
  return code;
}

}  // namespace host
