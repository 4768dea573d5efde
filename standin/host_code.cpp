#include "host_code.h"

#include <windows.h>

#include <cstring>
#include <set>

#include "branch_writer.h"

namespace host {

volatile SiteEsp gSiteEsp[kSiteCount];
volatile uint32_t gStepDepth;
volatile uint32_t gStepEsp[kStepLevels];
volatile uint32_t gStepImbalances;
volatile uint32_t gEntryEsp[kFnCount];

namespace {

// Writes x86 code at a fixed address and remembers which pages it touched.
class Emitter {
 public:
  Emitter(uintptr_t at, std::set<uintptr_t>* pages) : p_(at), pages_(pages) {}
  uintptr_t here() const { return p_; }
  void b(std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) put(v);
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(v >> (8 * i)));
  }
  void call(uintptr_t target) { branch(kCallOpcode, target); }
  void jump(uintptr_t target) { branch(kJumpOpcode, target); }
  // 89 25 imm32: mov [address], esp
  void storeEsp(volatile const void* slot) {
    b({0x89, 0x25});
    u32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot)));
  }
  void ret() { put(0xC3); }

 private:
  void branch(uint8_t opcode, uintptr_t target) {
    uint8_t bytes[kBranchSize];
    EncodeBranch(bytes, p_, opcode, target);
    for (uint8_t v : bytes) put(v);
  }
  // A page becomes execute-read-write when first written; EmitHostCode turns every
  // touched page to execute-read at the end.
  void put(uint8_t v) {
    uintptr_t page = p_ & ~uintptr_t{0xFFF};
    if (pages_->insert(page).second) {
      DWORD old;
      VirtualProtect(reinterpret_cast<void*>(page), 0x1000, PAGE_EXECUTE_READWRITE, &old);
    }
    *reinterpret_cast<uint8_t*>(p_++) = v;
  }
  uintptr_t p_;
  std::set<uintptr_t>* pages_;
};

uintptr_t Addr(const volatile void* p) { return reinterpret_cast<uintptr_t>(p); }

void EmitStub(uintptr_t at, HostFnId id, const void* target, std::set<uintptr_t>* pages) {
  Emitter e(at, pages);
  e.storeEsp(&gEntryEsp[id]);
  e.jump(Addr(target));
}

}  // namespace

HostRoutines EmitHostCode(const GameLayout& L, const HostTargets& t) {
  // Pages written here end up execute-read, as a real executable's code is.
  std::set<uintptr_t> pages;
  DWORD old;

  {
    // The host's own step is the benchmark's baseline: a plain jump to it, no ESP
    // recording on the way (the step site records ESP around the call anyway).
    Emitter e(kHostStepFunction, &pages);
    e.jump(Addr(t.fn[kFnHostStep]));
  }
  for (int g = 0; g < 15; ++g)
    EmitStub(L.groupHandlers[g], static_cast<HostFnId>(kFnGroup0 + g), t.fn[kFnGroup0 + g], &pages);
  EmitStub(L.reloadTrigger, kFnReloadTrigger, t.fn[kFnReloadTrigger], &pages);
  EmitStub(L.detachedRoutine, kFnDetachedRoutine, t.fn[kFnDetachedRoutine], &pages);
  for (int p = 0; p < 3; ++p) {
    EmitStub(L.poolGetAt[p], static_cast<HostFnId>(kFnPoolGetAt0 + p), t.fn[kFnPoolGetAt0 + p], &pages);
    EmitStub(L.poolGetIndex[p], static_cast<HostFnId>(kFnPoolGetIndex0 + p), t.fn[kFnPoolGetIndex0 + p], &pages);
  }
  EmitStub(L.keySearch, kFnKeySearch, t.fn[kFnKeySearch], &pages);
  EmitStub(L.fontScale, kFnFontScale, t.fn[kFnFontScale], &pages);
  EmitStub(L.fontSettingA, kFnFontSettingA, t.fn[kFnFontSettingA], &pages);
  EmitStub(L.fontSettingB, kFnFontSettingB, t.fn[kFnFontSettingB], &pages);
  EmitStub(L.printString, kFnPrintString, t.fn[kFnPrintString], &pages);

  // The text lookup's entry is a single jump: the plug-in overwrites exactly it.
  {
    Emitter e(L.textLookup, &pages);
    e.jump(Addr(t.textLookup));
  }

  HostRoutines r{};
  {  // command step: 26 bytes lead up to the site
    // A command may step the game again from inside itself (a native call into the
    // game's step): each level keeps its own ESP, so an inner step cannot spoil the
    // check of the outer one.
    const uint32_t depth = static_cast<uint32_t>(Addr(&gStepDepth));
    const uint32_t slots = static_cast<uint32_t>(Addr(gStepEsp));
    Emitter e(L.commandStepSite - 26, &pages);
    r.step = reinterpret_cast<StepRoutine>(e.here());
    e.b({0x56});        // push esi
    e.b({0x89, 0xCE});  // mov esi, ecx
    e.b({0xA1});        // mov eax, [depth]
    e.u32(depth);
    e.b({0xFF, 0x05});  // inc dword [depth]
    e.u32(depth);
    e.b({0x83, 0xE0, kStepLevels - 1});  // and eax, levels - 1
    e.b({0x89, 0x24, 0x85});             // mov [slots + eax*4], esp
    e.u32(slots);
    e.b({0x89, 0xF1});  // mov ecx, esi
    e.call(kHostStepFunction);  // the site
    e.b({0x8B, 0x15});  // mov edx, [depth]  (eax holds the result)
    e.u32(depth);
    e.b({0x4A});        // dec edx
    e.b({0x89, 0x15});  // mov [depth], edx
    e.u32(depth);
    e.b({0x83, 0xE2, kStepLevels - 1});  // and edx, levels - 1
    e.b({0x3B, 0x24, 0x95});             // cmp esp, [slots + edx*4]
    e.u32(slots);
    e.b({0x74, 0x06});  // je over the count
    e.b({0xFF, 0x05});  // inc dword [imbalances]
    e.u32(static_cast<uint32_t>(Addr(&gStepImbalances)));
    e.b({0x5E});  // pop esi
    e.ret();
  }
  for (int k = 0; k < 3; ++k) {
    Emitter e(L.reloadSites[k] - 6, &pages);
    r.reload[k] = reinterpret_cast<ReloadRoutine>(e.here());
    e.storeEsp(&gSiteEsp[kSiteReload0 + k].before);
    e.call(L.reloadTrigger);  // the site
    e.storeEsp(&gSiteEsp[kSiteReload0 + k].after);
    e.ret();
  }
  {
    Emitter e(L.detachSite - 14, &pages);
    r.detach = reinterpret_cast<DetachRoutine>(e.here());
    e.storeEsp(&gSiteEsp[kSiteDetach].before);
    e.b({0xFF, 0x74, 0x24, 0x08});  // push [esp+8]: second
    e.b({0xFF, 0x74, 0x24, 0x08});  // push [esp+8]: first
    e.call(L.detachedRoutine);      // the site
    e.b({0x83, 0xC4, 0x08});        // add esp, 8
    e.storeEsp(&gSiteEsp[kSiteDetach].after);
    e.ret();
  }
  {
    Emitter e(L.printSite - 18, &pages);
    r.print = reinterpret_cast<PrintRoutine>(e.here());
    e.storeEsp(&gSiteEsp[kSitePrint].before);
    e.b({0xFF, 0x74, 0x24, 0x0C});  // push [esp+12]: text
    e.b({0xFF, 0x74, 0x24, 0x0C});  // push [esp+12]: y
    e.b({0xFF, 0x74, 0x24, 0x0C});  // push [esp+12]: x
    e.call(L.printString);          // the site
    e.b({0x83, 0xC4, 0x0C});        // add esp, 12
    e.storeEsp(&gSiteEsp[kSitePrint].after);
    e.ret();
  }
  {
    Emitter e(kTextLookupCaller, &pages);
    r.textCall = reinterpret_cast<TextCallRoutine>(e.here());
    e.storeEsp(&gSiteEsp[kSiteTextCall].before);
    e.b({0x8B, 0x4C, 0x24, 0x04});  // mov ecx, [esp+4]: object
    e.b({0xFF, 0x74, 0x24, 0x08});  // push [esp+8]: key
    e.call(L.textLookup);
    e.storeEsp(&gSiteEsp[kSiteTextCall].after);
    e.ret();
  }

  for (uintptr_t page : pages) {
    VirtualProtect(reinterpret_cast<void*>(page), 0x1000, PAGE_EXECUTE_READ, &old);
  }
  FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
  return r;
}

int PatchSites(const GameLayout& L, PatchSite out[7]) {
  out[0] = {"command step", L.commandStepSite, false};
  out[1] = {"reload site 1", L.reloadSites[0], false};
  out[2] = {"reload site 2", L.reloadSites[1], false};
  out[3] = {"reload site 3", L.reloadSites[2], false};
  out[4] = {"detach site", L.detachSite, false};
  out[5] = {"print site", L.printSite, false};
  out[6] = {"text lookup entry", L.textLookup, true};
  return 7;
}

}  // namespace host
