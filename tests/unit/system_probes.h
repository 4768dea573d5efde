// Test instruments around the system. ImportRedirect points this exe's import of a
// system function at a stand-in of the test, so that the test sees every call the
// library's code makes to it (the library is linked into the test exe and calls
// through the same import table). DebugLines catches the debug channel.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// Lines written to the debug channel while it lives, caught as the system delivers
// them (OutputDebugStringA raises DBG_PRINTEXCEPTION_C, which a vectored handler sees).
class DebugLines {
 public:
  DebugLines() { handler_ = AddVectoredExceptionHandler(1, Catch); }
  ~DebugLines() { RemoveVectoredExceptionHandler(handler_); }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;

  static std::vector<std::string>& lines() {
    static std::vector<std::string> caught;
    return caught;
  }
  // How many caught lines contain `text`.
  static int Count(const std::string& text) {
    int n = 0;
    for (const std::string& l : lines()) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  static LONG CALLBACK Catch(EXCEPTION_POINTERS* e) {
    if (e->ExceptionRecord->ExceptionCode != DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
    const auto* text = reinterpret_cast<const char*>(e->ExceptionRecord->ExceptionInformation[1]);
    size_t n = e->ExceptionRecord->ExceptionInformation[0];
    lines().emplace_back(text, n ? n - 1 : 0);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  void* handler_ = nullptr;
};

}  // namespace krix_test
