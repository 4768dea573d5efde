// The replacement of the host's text lookup: add-on texts first, then the host's own
// two key tables.
#pragma once

#include "host/host_services.h"

namespace krix {

extern HostKeySearchFn HostKeySearch;

// Patches the host's text lookup, binds its key search and loads the text files.
void InstallTextLookup();
const wchar_t* __thiscall GetText(void* hostTextObject, const char* key);

}  // namespace krix
