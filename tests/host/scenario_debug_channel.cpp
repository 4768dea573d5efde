// What an author sees on the debug channel across reloads: each event once per
// script, offset and reason within one load, and again after the next, whether the
// first load said it or ran out of room to say anything at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_capture.h"
#include "host_sim.h"
#include "kx_builder.h"

namespace {

namespace op = host::op;

constexpr uint16_t kReadMemory = 1504;
constexpr uint16_t gRead = 0x200;
// Past the 2 GB a 32-bit process without the large-address flag can ever map.
constexpr int32_t kNowhere = static_cast<int32_t>(0x80001000u);

std::vector<std::string> KrixLines() {
  std::vector<std::string> krix;
  for (std::string& l : debug_capture::Take())
    if (l.rfind("KRIX:", 0) == 0) krix.push_back(l);
  return krix;
}

// Held on an opcode that has no command, at +2, every pass.
kx::Script Held() { return kx::Script().op(op::kNop).op(1700); }

// `reads` contained faults at as many offsets in one visit, then waits.
kx::Script Faults(int reads) {
  kx::Script s;
  s.op(op::kNop).label("top");
  for (int i = 0; i < reads; ++i) s.op(kReadMemory).i32(kNowhere).i32(4).i8(0).gvar(gRead);
  s.op(op::kWait).op(op::kJump).target("top");
  return s;
}

int Count(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

TEST(DebugChannel, EachLoadTellsItsEventsAfreshEvenAfterRunningOutOfRoom) {
  ASSERT_TRUE(host::StartGame());
  debug_capture::Start();
  host::SetRecordGroupCalls(false);
  ASSERT_TRUE(host::WriteFile("krix/held.kx", Held().bytes()));
  const std::string held = "KRIX: held.kx +2: held: an opcode with no command (1700)";
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load == 0 ? "first load" : "after a reload");
    host::ReachReloadSite(0);
    KrixLines();
    EXPECT_EQ(host::RunPasses(3).deadLinks, 0);
    EXPECT_EQ(KrixLines(), std::vector<std::string>{held});
  }

  // So many different events in one load that the channel runs out of room: it says
  // so once and then nothing more, until the next reload.
  ASSERT_TRUE(host::WriteFile("krix/many.kx", Faults(5000).bytes()));
  const std::string full = "KRIX: too many different events; no more are reported before the next reload";
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load == 0 ? "a full load" : "the load after it");
    host::ReachReloadSite(0);
    KrixLines();
    EXPECT_EQ(host::RunPasses(2).runaways, 0);
    const std::vector<std::string> lines = KrixLines();
    const int faults = Count(lines, ": fault contained: ");
    EXPECT_GT(faults, 1000);
    EXPECT_LT(faults, 5000);
    EXPECT_EQ(Count(lines, full), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), full);
  }
  host::RemoveFile("krix/many.kx");
  host::RemoveFile("krix/held.kx");
  host::ReachReloadSite(0);
}

}  // namespace
