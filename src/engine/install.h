#pragma once

namespace krix {

void InstallDispatch();
void InstallScriptEngine();

}  // namespace krix
