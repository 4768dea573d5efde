// Test instruments around the system. ImportRedirect points this exe's import of a
// system function at a stand-in of the test, so that the test sees every call the
// library's code makes to it (the library is linked into the test exe and calls
// through the same import table).
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace krix_test {

class ImportRedirect {
 public:
  // Finds the import of `function` from `dll` by name; found() is false when this exe
  // does not import it.
  ImportRedirect(const char* dll, const char* function, const void* replacement) {
    auto* image = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(image + reinterpret_cast<IMAGE_DOS_HEADER*>(image)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(image + dir.VirtualAddress); d->Name; ++d) {
      if (lstrcmpiA(reinterpret_cast<const char*>(image + d->Name), dll) != 0 || !d->OriginalFirstThunk) continue;
      auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(image + d->OriginalFirstThunk);
      auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(image + d->FirstThunk);
      for (; name->u1.AddressOfData; ++name, ++slot) {
        if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
        auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(image + name->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
        slot_ = &slot->u1.Function;
        original_ = *slot_;
        Set(reinterpret_cast<uintptr_t>(replacement));
        return;
      }
    }
  }
  ~ImportRedirect() {
    if (slot_) Set(original_);
  }
  ImportRedirect(const ImportRedirect&) = delete;
  ImportRedirect& operator=(const ImportRedirect&) = delete;

  bool found() const { return slot_ != nullptr; }
  // The real function, for a stand-in that passes the call on.
  template <typename Fn>
  Fn original() const {
    return reinterpret_cast<Fn>(original_);
  }

 private:
  void Set(uintptr_t value) {
    DWORD old;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
    *slot_ = value;
    VirtualProtect(slot_, sizeof *slot_, old, &old);
  }
  decltype(IMAGE_THUNK_DATA::u1.Function)* slot_ = nullptr;
  decltype(IMAGE_THUNK_DATA::u1.Function) original_ = 0;
};

}  // namespace krix_test
