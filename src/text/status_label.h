// The status label drawn after one of the host's prints.
#pragma once
#include <cstdint>

#include "host/host_services.h"

namespace krix {

// The host's font and print services, bound per build by BindStatusLabel.
extern PrintStringFn PrintString;
extern FontScaleFn FontScale;
extern FontSettingAFn FontSettingA;
extern FontSettingBFn FontSettingB;
extern uint32_t* FontColour;

// The print call that leads to DrawStatusLabel is one of the start-up patches.
void BindStatusLabel();
void __cdecl DrawStatusLabel(float x, float y, const wchar_t* text);
float ScaleToScreenX(float value);
float ScaleToScreenY(float value);

}  // namespace krix
