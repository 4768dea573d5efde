// Fixtures that more than one scenario builds its cases on.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_sim.h"
#include "kx_builder.h"

namespace scenario {

// A host script that traces `value` once per visit and waits.
inline std::vector<uint8_t> Tracer(uint32_t value) {
  kx::Script s;
  s.op(host::op::kNop).label("top").op(host::op::kTrace).i32(static_cast<int32_t>(value)).op(host::op::kWait)
      .op(host::op::kJump).target("top");
  return s.bytes();
}

// Starts `s` as the only add-on, from krix\<file> at a reload; the file is gone again
// afterwards, so that a later reload does not start it twice. Null when it did not start.
inline host::AddonRecord* LoadOne(const char* file, const kx::Script& s) {
  EXPECT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(host::WriteFile(std::string("krix/") + file, s.bytes()));
  host::ReachReloadSite(0);
  host::RemoveFile(std::string("krix/") + file);
  host::ClearCalls();
  std::vector<host::AddonRecord*> addons = host::ActiveAddons();
  EXPECT_EQ(addons.size(), 1u);
  return addons.empty() ? nullptr : addons[0];
}

// ---- cases run in each build of the stand-in's table ----
//
// A case instantiated over builds (INSTANTIATE_TEST_SUITE_P(Builds, Suite, EveryBuild(),
// BuildName)) gets the build's index as its parameter, and its name ends in
// /Build<index>. A game start is one per process, so a case in another build than the
// process's own runs in a child: the child suite's name starts with "Child", and its
// parent runs it with RunChildInBuild.
class BuildTest : public testing::TestWithParam<int> {
 protected:
  int build() const { return GetParam(); }
  host::Image image() const { return host::Image::Build(GetParam()); }
};

inline std::string BuildName(const testing::TestParamInfo<int>& info) { return "Build" + std::to_string(info.param); }
inline auto EveryBuild() { return testing::Range(0, host::kBuildCount); }
// A scenario's own process plays build 0 for most of its cases; these are the others.
inline auto EveryBuildButTheFirst() { return testing::Range(1, host::kBuildCount); }

// Runs `suite`.`test` for `build` in a child process; 0 when it ran and passed.
inline int RunChildInBuild(const std::string& suite, const std::string& test, int build, std::string* out) {
  return host::RunChild("Builds/" + suite + "." + test + "/Build" + std::to_string(build), out);
}

// The script-function calls open on `r`, counted along the library's chain of frames
// (at most a million, so that a chain in a cycle ends).
inline int OpenCalls(const host::AddonRecord* r) {
  int n = 0;
  for (const host::CallFrame* f = r->callFrames; f && n < (1 << 20); f = f->prev) ++n;
  return n;
}

}  // namespace scenario
