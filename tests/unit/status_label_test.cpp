// The label drawn after the host's print: what is called, in which order, with which
// arguments, and where it lands on screens of several sizes.
//
// The host's font and print services are recording cdecl functions here, the screen
// record and the font colour are plain test memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/addon_list.h"
#include "host/host_build.h"
#include "text/status_label.h"
#include "krix_version.h"

using namespace krix;

namespace {

// Swaps the host's print, scale and font setting pointers for recorders that append to one shared
// vector, then runs DrawStatusLabel and checks that vector. One run leaves five records: the
// host's print at index 0, the font setup at 1 to 3, the label at 4. SetUp binds the pointers and
// empties the vector before each test, and a test that draws several times must empty it again
// between draws.
enum class Fn { Print, Scale, SettingA, SettingB };

struct Call {
  Fn fn;
  float x = 0, y = 0;
  int32_t value = 0;
  // The pointer shows that the host's text was passed on as the same address; the copy below keeps
  // the characters as they were during the call, even if the caller's buffer changes later.
  const wchar_t* textAddress = nullptr;
  std::wstring text;
  uint32_t colour = 0;  // the font colour when the call was made
};

std::vector<Call> calls;
uint32_t fontColour;
uint32_t screen[8];  // width at +12, height at +16

// The text must not be null, because a std::wstring is built from it.
void __cdecl RecordPrint(float x, float y, const wchar_t* text) {
  calls.push_back({Fn::Print, x, y, 0, text, text, fontColour});
}
void __cdecl RecordScale(float x, float y) { calls.push_back({Fn::Scale, x, y, 0, nullptr, L"", fontColour}); }
void __cdecl RecordSettingA(int32_t v) { calls.push_back({Fn::SettingA, 0, 0, v, nullptr, L"", fontColour}); }
void __cdecl RecordSettingB() { calls.push_back({Fn::SettingB, 0, 0, 0, nullptr, L"", fontColour}); }

// Comparing bits is stricter than comparing floats: -0.0f == 0.0f holds, yet their bits are
// 0x80000000 and 0.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

class StatusLabel : public ::testing::Test {
 protected:
  void SetUp() override {
    PrintString = RecordPrint;
    FontScale = RecordScale;
    FontSettingA = RecordSettingA;
    FontSettingB = RecordSettingB;
    FontColour = &fontColour;
    ScreenRecord = reinterpret_cast<HostScreenRecord*>(screen);
    SetScreen(640, 480);
    // AddonCount belongs to the library and the tests overwrite it, so TearDown puts this value
    // back.
    savedCount_ = AddonCount;
    calls.clear();
  }
  void TearDown() override { AddonCount = savedCount_; }
  void SetScreen(uint32_t w, uint32_t h) {
    // The elements are 4 bytes wide, so byte offsets 12 and 16 are indices 3 and 4.
    screen[3] = w;
    screen[4] = h;
  }
  int32_t savedCount_ = 0;
};

TEST_F(StatusLabel, TheHostsPrintComesFirstThenTheFontSetupThenTheLabel) {
  AddonCount = 0;
  fontColour = 0x12345678;
  const wchar_t* hostText = L"host text";
  // Negative zero and a huge value would expose arithmetic or clamping on the way to the host's
  // print.
  const float x = -0.0f, y = 1e30f;
  DrawStatusLabel(x, y, hostText);

  // A fatal assertion, since the indexing below would run past the end of a shorter vector.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].fn, Fn::Print);
  EXPECT_EQ(Bits(calls[0].x), Bits(x));
  EXPECT_EQ(Bits(calls[0].y), Bits(y));
  EXPECT_EQ(calls[0].textAddress, hostText);
  EXPECT_EQ(calls[0].colour, 0x12345678u) << "the host's print must see its own colour";

  EXPECT_EQ(calls[1].fn, Fn::Scale);
  EXPECT_EQ(Bits(calls[1].x), Bits(0.4f));
  EXPECT_EQ(Bits(calls[1].y), Bits(0.5f));
  EXPECT_EQ(calls[2].fn, Fn::SettingA);
  EXPECT_EQ(calls[2].value, 0);
  EXPECT_EQ(calls[3].fn, Fn::SettingB);
  EXPECT_EQ(calls[3].colour, 0x12345678u) << "colour is set after both settings";

  EXPECT_EQ(calls[4].fn, Fn::Print);
  EXPECT_EQ(calls[4].text, L"KRIX v" KRIX_VERSION);
  EXPECT_EQ(Bits(calls[4].x), Bits(10.0f));
  EXPECT_EQ(Bits(calls[4].y), Bits(465.0f));
  EXPECT_EQ(calls[4].colour, 0xFF00FFFFu);
  // The label's colour stays in place after the call; the host's earlier value is not restored.
  EXPECT_EQ(fontColour, 0xFF00FFFFu);
  uint8_t bytes[4];
  std::memcpy(bytes, &fontColour, 4);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x00);
  EXPECT_EQ(bytes[3], 0xFF);
}

struct CountCase {
  int32_t count;
  const wchar_t* label;
};

// In sequence, so a count of 0 after others shows the buffer is not reused for it.
TEST_F(StatusLabel, TheLabelShowsTheVersionOrTheCount) {
  // The wording stays plural even for 1, and 2147483647 is the largest int32_t.
  const CountCase cases[] = {
      {0, L"KRIX v" KRIX_VERSION},
      {1, L"KRIX: 1 scripts loaded"},
      {12, L"KRIX: 12 scripts loaded"},
      {0, L"KRIX v" KRIX_VERSION},
      {3, L"KRIX: 3 scripts loaded"},
      {2147483647, L"KRIX: 2147483647 scripts loaded"},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.count);
    AddonCount = c.count;
    calls.clear();
    DrawStatusLabel(1, 2, L"x");
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].text, L"x");
    EXPECT_EQ(calls[4].text, c.label);
  }
}

struct ScreenCase {
  uint32_t width, height;
  float x, y, scaleX, scaleY;
};

TEST_F(StatusLabel, TheLabelIsStretchedToTheScreenPerAxis) {
  // At 1920 x 1080 the factors from 640 x 480 are 3 and 2.25, so x = 10 * 3 = 30, y = 465 * 2.25 =
  // 1046.25, and the scales are 0.4 * 3 = 1.2 and 0.5 * 2.25 = 1.125.
  const ScreenCase cases[] = {
      {640, 480, 10.0f, 465.0f, 0.4f, 0.5f},
      {800, 600, 12.5f, 581.25f, 0.5f, 0.625f},
      {1280, 960, 20.0f, 930.0f, 0.8f, 1.0f},
      {1920, 1080, 30.0f, 1046.25f, 1.2f, 1.125f},
      {0, 0, 0.0f, 0.0f, 0.0f, 0.0f},
      // Width and height are unsigned: read as signed these would be negative.
      {0xFFFFFFFFu, 0x80000000u, 67108864.0f, 2080374784.0f, 2684354.5f, 2236962.25f},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    SetScreen(c.width, c.height);
    calls.clear();
    DrawStatusLabel(0, 0, L"x");
    ASSERT_EQ(calls.size(), 5u);
    // The float is streamed as well because a mismatch would otherwise print only the integer bit
    // patterns.
    EXPECT_EQ(Bits(calls[1].x), Bits(c.scaleX)) << calls[1].x;
    EXPECT_EQ(Bits(calls[1].y), Bits(c.scaleY)) << calls[1].y;
    EXPECT_EQ(Bits(calls[4].x), Bits(c.x)) << calls[4].x;
    EXPECT_EQ(Bits(calls[4].y), Bits(c.y)) << calls[4].y;
  }
}

}  // namespace
