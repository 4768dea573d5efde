#include "demo_scripts.h"

#include "kx_builder.h"

namespace examples {

namespace {

constexpr uint16_t kNop = 0, kWait = 1, kJump = 2, kAdd = 8, kTestEq = 10, kSet = 4, kJumpIfFalse = 77;
constexpr uint16_t kEndThisScript = 1500, kStartAddonScript = 1502, kCallFunctionWithResult = 1506,
                   kIsKeyPressed = 1518, kPower = 1523;

DemoScript Make(const std::string& file, const kx::Script& s) {
  return {file, s.bytes(), s.error()};
}

// Counts its visits in global 0; at the fifth it starts helper.x with two
// arguments (the count and 2.5) and ends itself.
DemoScript Counter() {
  kx::Script s;
  s.op(kNop)
      .label("top")
      .op(kAdd).gvar(0).i32(1).gvar(0)
      .op(kTestEq).gvar(0).i32(5)
      .op(kJumpIfFalse).target("wait")
      .op(kStartAddonScript).name("helper.x").gvar(0).f32(2.5f).end()
      .op(kEndThisScript)
      .label("wait")
      .op(kWait)
      .op(kJump).target("top");
  return Make("counter.kx", s);
}

// Started by counter.kx: squares its second argument into global 4, calls the
// host's award function with its first argument and 3 (arguments listed last
// parameter first), stores the result in global 8, and ends.
DemoScript Helper() {
  kx::Script s;
  s.op(kPower).lvar(1).f32(2.0f).gvar(4)
      .op(kCallFunctionWithResult).i32(static_cast<int32_t>(kAwardFunction)).i32(2).i32(2)
      .i32(3).lvar(0)
      .gvar(8).end()
      .op(kEndThisScript);
  return Make("helper.x", s);
}

// Watches a key every visit and writes 1 to global 12 while it is held.
DemoScript KeyWatcher() {
  kx::Script s;
  s.op(kNop)
      .label("top")
      .op(kIsKeyPressed).i32(kDemoKey)
      .op(kJumpIfFalse).target("wait")
      .op(kSet).i32(1).gvar(12)
      .label("wait")
      .op(kWait)
      .op(kJump).target("top");
  return Make("keys.kx", s);
}

}  // namespace

std::vector<DemoScript> DemoScripts() { return {Counter(), Helper(), KeyWatcher()}; }

}  // namespace examples
