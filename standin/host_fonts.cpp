// The game's screen and text printing: the font settings the label uses, the print
// string call at the print site, the screen size and the font colour.
#include "game_state.h"
#include "host_sim.h"

namespace host {

namespace {

void __cdecl FontScale(float x, float y) {
  Call c{Fn::FontScale};
  c.f[0] = x;
  c.f[1] = y;
  c.entryEsp = gEntryEsp[kFnFontScale];
  RecordCall(std::move(c));
}

void __cdecl FontSettingA(int32_t v) {
  Call c{Fn::FontSettingA};
  c.a[0] = static_cast<uint32_t>(v);
  c.entryEsp = gEntryEsp[kFnFontSettingA];
  RecordCall(std::move(c));
}

void __cdecl FontSettingB() {
  Call c{Fn::FontSettingB};
  c.entryEsp = gEntryEsp[kFnFontSettingB];
  RecordCall(std::move(c));
}

void __cdecl PrintString(float x, float y, const wchar_t* text) {
  Call c{Fn::PrintString};
  c.f[0] = x;
  c.f[1] = y;
  c.a[0] = reinterpret_cast<uint32_t>(text);
  c.a[1] = FontColour();
  if (text) c.text = text;
  c.entryEsp = gEntryEsp[kFnPrintString];
  RecordCall(std::move(c));
}

}  // namespace

void AddFontTargets(HostTargets* t) {
  auto P = [](auto f) { return reinterpret_cast<const void*>(f); };
  t->fn[kFnFontScale] = P(&FontScale);
  t->fn[kFnFontSettingA] = P(&FontSettingA);
  t->fn[kFnFontSettingB] = P(&FontSettingB);
  t->fn[kFnPrintString] = P(&PrintString);
}

uint32_t& FontColour() { return *reinterpret_cast<uint32_t*>(Build().fontColour); }

void SetScreen(uint32_t width, uint32_t height) {
  Store32(reinterpret_cast<uint8_t*>(kScreenRecord) + 12, width);
  Store32(reinterpret_cast<uint8_t*>(kScreenRecord) + 16, height);
}

void ReachPrintSite(float x, float y, const wchar_t* text) { Routines().print(x, y, text); }

std::wstring StatusLabel() {
  ClearCalls();
  ReachPrintSite(0.0f, 0.0f, L"");
  std::vector<Call> prints = CallsOf(Fn::PrintString);
  return prints.empty() ? L"" : prints.back().text;
}

}  // namespace host
