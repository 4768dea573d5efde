#include "text/text_lookup.h"

#include <cstdint>
#include <cstring>

#include "host/host_build.h"
#include "text/text_folder.h"
#include "text/text_table.h"

namespace krix {

HostKeySearchFn HostKeySearch = nullptr;

static const wchar_t kEmptyText[1] = {0};

// Key tables of the host's text object: entry array at +0/+16, count at +4/+20; the
// second one is searched only when the flag bytes at +34 and +33 are both set.
const wchar_t* __thiscall GetText(void* object, const char* key) {
  if (const wchar_t* text = FindTextEntry(key)) return text;
  auto* o = static_cast<uint8_t*>(object);
  auto search = [&](uint32_t offset) -> const wchar_t* {
    void* entries;
    int32_t count;
    std::memcpy(&entries, o + offset, 4);
    std::memcpy(&count, o + offset + 4, 4);
    int32_t high = static_cast<int32_t>(static_cast<uint32_t>(count) - 1);  // wraps as the host's would
    void* hit = HostKeySearch(o + offset, key, entries, 0, high);
    if (!hit) return nullptr;
    const wchar_t* text;
    std::memcpy(&text, hit, 4);
    return text;
  };
  if (const wchar_t* text = search(0)) return text;
  if (o[34] != 0 && o[33] != 0) {
    if (const wchar_t* text = search(16)) return text;
  }
  return kEmptyText;
}

void InstallTextLookup() {
  const BuildLayout* b = RunningBuild();
  if (!b) return;
  HostKeySearch = reinterpret_cast<HostKeySearchFn>(static_cast<uintptr_t>(b->keySearch));
  LoadTextTables();
}

}  // namespace krix
