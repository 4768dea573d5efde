/*
 * Prints the host's own text and then a label of its own, which gives the script count, or the
 * version when no scripts are loaded. BindStatusLabel and BindScreenRecord must both have run in a
 * known build before the first draw, since drawing goes through the pointers they set without
 * testing them.
 */
#include "text/status_label.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "krix_version.h"

#include "engine/addon_list.h"
#include "host/host_build.h"
#include "host/host_services.h"

namespace krix {

PrintStringFn PrintString = nullptr;
FontScaleFn FontScale = nullptr;
FontSettingAFn FontSettingA = nullptr;
FontSettingBFn FontSettingB = nullptr;
uint32_t* FontColour = nullptr;

static constexpr int kLabelUnits = 256;
static wchar_t labelBuffer[kLabelUnits];
static constexpr uint32_t kLabelColour = 0xFF00FFFF;

// Read afresh on each call, so a changed screen size applies from the next draw.
static uint32_t ScreenField(uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(ScreenRecord) + offset, 4);
  return v;
}

// Laid out on a 640 x 480 frame and stretched per axis: product first, then divide.
float ScaleToScreenX(float value) {
  // At width 1280, 10 becomes 10 * 1280 / 640 = 20. The volatile store forces rounding to 32 bits,
  // even where an x87 register would keep more precision.
  volatile float r = static_cast<float>(static_cast<double>(value) * ScreenField(12) / 640.0);
  return r;
}
float ScaleToScreenY(float value) {
  volatile float r = static_cast<float>(static_cast<double>(value) * ScreenField(16) / 480.0);
  return r;
}

void __cdecl DrawStatusLabel(float x, float y, const wchar_t* text) {
  const wchar_t* label = L"KRIX v" KRIX_VERSION;
  if (AddonCount != 0) {
    // At most 33 units with the NUL, well inside the buffer (wsprintfW writes 1024 at
    // most, so it needs no count).
    wsprintfW(labelBuffer, L"KRIX: %d scripts loaded", static_cast<int>(AddonCount));
    label = labelBuffer;
  }
  // Comes before the font calls, so the host's text keeps the settings its caller chose; the
  // label's settings are not undone afterwards.
  PrintString(x, y, text);
  FontScale(ScaleToScreenX(0.4f), ScaleToScreenY(0.5f));
  FontSettingA(0);
  FontSettingB();
  *FontColour = kLabelColour;
  PrintString(ScaleToScreenX(10.0f), ScaleToScreenY(465.0f), label);
}

void BindStatusLabel() {
  const BuildLayout* b = RunningBuild();
  // In an unknown build the pointers keep their initial null.
  if (!b) return;
  PrintString = reinterpret_cast<PrintStringFn>(static_cast<uintptr_t>(b->printString));
  FontScale = reinterpret_cast<FontScaleFn>(static_cast<uintptr_t>(b->fontScale));
  FontSettingA = reinterpret_cast<FontSettingAFn>(static_cast<uintptr_t>(b->fontSettingA));
  FontSettingB = reinterpret_cast<FontSettingBFn>(static_cast<uintptr_t>(b->fontSettingB));
  FontColour = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(b->fontColour));
}

}  // namespace krix
