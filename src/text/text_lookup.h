// The replacement of the host's text lookup: add-on texts first, then the host's own
// two key tables.
#pragma once

#include "host/host_services.h"

namespace krix {

extern HostKeySearchFn HostKeySearch;

// Binds the host's key search and loads the text files. The jump from the host's
// lookup into GetText is one of the start-up patches, written before this runs.
void InstallTextLookup();
const wchar_t* __thiscall GetText(void* hostTextObject, const char* key);

}  // namespace krix
