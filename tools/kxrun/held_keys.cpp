// The keys --hold holds: down over their passes, up again otherwise and at the end.
#include <windows.h>

#include <algorithm>

#include "session_state.h"

namespace kxrun {

void Session::HoldKeys(int pass) {
  BYTE keys[256];
  GetKeyboardState(keys);
  for (const KeyHold& h : opt_.holds) keys[h.key] = 0;
  pass_->keysHeld.clear();
  for (const KeyHold& h : opt_.holds) {
    if (pass < h.first || pass > h.last) continue;
    keys[h.key] = 0x80;
    if (std::find(pass_->keysHeld.begin(), pass_->keysHeld.end(), h.name) == pass_->keysHeld.end())
      pass_->keysHeld.push_back(h.name);
  }
  SetKeyboardState(keys);
}

void Session::ReleaseKeys() {
  BYTE keys[256];
  GetKeyboardState(keys);
  for (const KeyHold& h : opt_.holds) keys[h.key] = 0;
  SetKeyboardState(keys);
}

}  // namespace kxrun
