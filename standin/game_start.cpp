// One game start: the chosen image laid out once, with every part's recorders behind
// the stubs at the build's addresses; the usual start of a scenario; and looking at
// the whole image and the places the plug-in patched.
#include <cstdlib>

#include "game_state.h"
#include "host_sim.h"

namespace host {

namespace {

bool prepared = false;
Image image;
HostRoutines routines{};

HostTargets Targets() {
  HostTargets t{};
  AddVmTargets(&t);
  AddScriptTargets(&t);
  AddPoolTargets(&t);
  AddTextTargets(&t);
  AddFontTargets(&t);
  return t;
}

}  // namespace

const GameLayout& Build() { return kBuilds[image.build]; }
const HostRoutines& Routines() { return routines; }

bool Prepare(Image wanted) {
  if (prepared) return wanted == image;
  if (wanted.build < 0 || wanted.build >= kBuildCount) return false;
  image = wanted;
  ResetHostScripts();
  *reinterpret_cast<uint32_t*>(kIdentAddress) = wanted.otherExe ? kIdentOther : Build().ident;
  routines = EmitHostCode(Build(), Targets());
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

const GameLayout& Layout() { return Build(); }
Image CurrentImage() { return image; }

bool StartGame(Image wanted, const std::function<void()>& beforeLoad) {
  if (!KrixLoadTried()) {
    if (!Prepare(wanted)) return false;
    if (beforeLoad) beforeLoad();
    LoadKrix();
  } else if (!(wanted == image)) {
    return false;
  }
  StopHostScripts();
  ClearAddonFolder();
  ClearCalls();
  return KrixLoaded();
}

std::vector<uint8_t> SnapshotImage() {
  const auto* first = reinterpret_cast<const uint8_t*>(kImageFirst);
  return std::vector<uint8_t>(first, first + (kImageEnd - kImageFirst));
}

uintptr_t FirstDifference(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  size_t n = before.size() < after.size() ? before.size() : after.size();
  for (size_t i = 0; i < n; ++i)
    if (before[i] != after[i]) return kImageFirst + i;
  return before.size() == after.size() ? 0 : kImageFirst + n;
}

bool SiteBalanced(SiteId site) {
  if (site == kSiteStep) return gStepImbalances == 0;  // every step so far
  return gSiteEsp[site].before == gSiteEsp[site].after;
}

}  // namespace host
