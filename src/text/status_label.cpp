#include "text/status_label.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "engine/addon_list.h"
#include "host/host_build.h"
#include "host/host_services.h"
#include "host/patch.h"

namespace krix {

struct LabelAddresses {
  uintptr_t patchSite;  // a call of print string
  uintptr_t printString;
  uintptr_t fontScale;
  uintptr_t fontSettingA;
  uintptr_t fontSettingB;
  uintptr_t fontColour;
};
static constexpr LabelAddresses kLabelAddresses[2] = {
    {0x49E3D9, 0x551040, 0x550230, 0x54FFE0, 0x550040, 0x97F820},
    {0x49E3FA, 0x551060, 0x550250, 0x550000, 0x550060, 0x97F828},
};

PrintStringFn PrintString = nullptr;
FontScaleFn FontScale = nullptr;
FontSettingAFn FontSettingA = nullptr;
FontSettingBFn FontSettingB = nullptr;
uint32_t* FontColour = nullptr;

static constexpr int kLabelUnits = 256;
static wchar_t labelBuffer[kLabelUnits];
static constexpr uint32_t kLabelColour = 0xFF00FFFF;

static uint32_t ScreenField(uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(ScreenRecord) + offset, 4);
  return v;
}

// Laid out on a 640 x 480 frame and stretched per axis: product first, then divide.
float ScaleToScreenX(float value) {
  volatile float r = static_cast<float>(static_cast<double>(value) * ScreenField(12) / 640.0);
  return r;
}
float ScaleToScreenY(float value) {
  volatile float r = static_cast<float>(static_cast<double>(value) * ScreenField(16) / 480.0);
  return r;
}

void __cdecl DrawStatusLabel(float x, float y, const wchar_t* text) {
  const wchar_t* label = L"KRIX v1.0.1.5";
  if (AddonCount != 0) {
    std::swprintf(labelBuffer, kLabelUnits, L"KRIX: %d scripts loaded", static_cast<int>(AddonCount));
    label = labelBuffer;
  }
  PrintString(x, y, text);
  FontScale(ScaleToScreenX(0.4f), ScaleToScreenY(0.5f));
  FontSettingA(0);
  FontSettingB();
  *FontColour = kLabelColour;
  PrintString(ScaleToScreenX(10.0f), ScaleToScreenY(465.0f), label);
}

void InstallStatusLabel() {
  if (!IsKnownBuild()) return;
  const LabelAddresses& a = kLabelAddresses[HostBuild];
  PrintString = reinterpret_cast<PrintStringFn>(a.printString);
  FontScale = reinterpret_cast<FontScaleFn>(a.fontScale);
  FontSettingA = reinterpret_cast<FontSettingAFn>(a.fontSettingA);
  FontSettingB = reinterpret_cast<FontSettingBFn>(a.fontSettingB);
  FontColour = reinterpret_cast<uint32_t*>(a.fontColour);
  PatchCall(a.patchSite, reinterpret_cast<const void*>(&DrawStatusLabel));
}

}  // namespace krix
