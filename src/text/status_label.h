// The status label drawn after one of the host's prints.
#pragma once

namespace krix {

void InstallStatusLabel();
void __cdecl DrawStatusLabel(float x, float y, const wchar_t* text);
float ScaleToScreenX(float value);
float ScaleToScreenY(float value);

}  // namespace krix
