// What the library writes to the debug channel, caught as the system delivers it: an
// OutputDebugStringA call raises DBG_PRINTEXCEPTION_C, which a vectored handler sees.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/debug_channel.h"
#include "engine/script_record.h"

namespace {

std::vector<std::string> lines;

LONG CALLBACK Catch(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
  const auto* text = reinterpret_cast<const char*>(e->ExceptionRecord->ExceptionInformation[1]);
  lines.emplace_back(text, e->ExceptionRecord->ExceptionInformation[0] - 1);
  return EXCEPTION_CONTINUE_EXECUTION;
}

class DebugChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_ = AddVectoredExceptionHandler(1, Catch);
    lines.clear();
    krix::ResetDebugChannel();
    std::memset(&addon_, 0, sizeof addon_);
    std::memcpy(addon_.name, "probe.k", 8);
    addon_.isAddon = 1;
    addon_.baseOffset = 1000;
    std::memset(&host_, 0, sizeof host_);
    std::memcpy(host_.name, "MAIN", 5);
  }
  void TearDown() override { RemoveVectoredExceptionHandler(handler_); }
  void* handler_ = nullptr;
  krix::AddonScript addon_;
  krix::AddonScript host_;
};

using krix::Reason;

TEST_F(DebugChannel, ALineNamesTheScriptItsOffsetAndTheReason) {
  krix::ReportScript(&addon_, 1042, Reason::kHeldNoCommand, 1600);
  krix::ReportScript(&host_, 225600, Reason::kHeldGosubStackFull);
  krix::ReportFile("krix\\broken.kx", Reason::kFileEmpty);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "KRIX: probe.k +42: held: an opcode with no command (1600)\n");
  EXPECT_EQ(lines[1], "KRIX: MAIN @225600: held: the subroutine stack is full\n");
  EXPECT_EQ(lines[2], "KRIX: krix\\broken.kx: file skipped: it is empty\n");
}

TEST_F(DebugChannel, EachScriptOffsetAndReasonIsReportedOnce) {
  for (int pass = 0; pass < 3; ++pass) {
    krix::ReportScript(&addon_, 1042, Reason::kHeldNoCommand, 1600);
    krix::ReportScript(&addon_, 1044, Reason::kHeldNoCommand, 1600);   // another offset
    krix::ReportScript(&addon_, 1042, Reason::kHeldPastEnd);           // another reason
    krix::ReportScript(&host_, 1042, Reason::kHeldNoCommand, 1600);    // another script
    krix::ReportFile("krix\\a.kx", Reason::kFileEmpty);
    krix::ReportFile("krix\\b.kx", Reason::kFileEmpty);
  }
  EXPECT_EQ(lines.size(), 6u);
}

// A name field a script overwrote with anything at all still gives one clean line.
TEST_F(DebugChannel, ANameWithoutItsNulOrWithControlBytesIsShownSafely) {
  std::memcpy(addon_.name, "ab\ncd\x01xyz", 8);
  krix::ReportScript(&addon_, 1000, Reason::kHeldPastEnd);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "KRIX: ab?cd?x +0: held: ran past the end of its code\n");
}

// Reporting allocates nothing, so its memory of past events is bounded: once it is
// full, one last line says so and nothing more is written.
TEST_F(DebugChannel, AFullMemoryOfEventsEndsReportingWithOneLine) {
  for (int i = 0; i < 10000; ++i) krix::ReportScript(&addon_, 1000 + i, Reason::kHeldPastEnd);
  ASSERT_GT(lines.size(), 1000u);
  EXPECT_EQ(lines.back(), "KRIX: too many different events; no more are reported before the next reload\n");
  const size_t written = lines.size();
  krix::ReportFile("krix\\late.kx", Reason::kFileEmpty);
  EXPECT_EQ(lines.size(), written);
}

}  // namespace
