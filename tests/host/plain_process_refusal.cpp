// A process that is not the game: normally linked, so nothing of the host image is
// at its addresses. The plug-in must refuse to load and write nothing, whether the
// identification address happens to be readable or cannot be read at all.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uintptr_t kIdent = 0x6E0138;
// Patch sites of both builds.
constexpr uintptr_t kSites[] = {0x44FDB5, 0x45F463, 0x4A492F, 0x4A4E96, 0x4A494F, 0x4A4EB6, 0x61C763,
                                0x61C743, 0x49E3D9, 0x49E3FA, 0x584F30, 0x584F50};

bool Readable(uintptr_t a) {
  MEMORY_BASIC_INFORMATION m{};
  if (VirtualQuery(reinterpret_cast<void*>(a), &m, sizeof m) != sizeof m) return false;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return m.State == MEM_COMMIT && (m.Protect & readable) && !(m.Protect & PAGE_GUARD);
}

// What can be read at the sites and the identification word, for before/after.
std::string Snapshot() {
  std::string s;
  for (uintptr_t a : kSites) {
    for (uintptr_t b = a; b < a + 5; ++b) {
      if (Readable(b)) s += static_cast<char>(*reinterpret_cast<const uint8_t*>(b));
      else s += "<none>";
    }
  }
  if (Readable(kIdent)) s.append(reinterpret_cast<const char*>(kIdent), 4);
  return s;
}

int failures = 0;
void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

std::string DllPath() {
  std::string p = KRIX_DLL_PATH;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

void TryLoad(const char* situation) {
  std::string before = Snapshot();
  HMODULE m = LoadLibraryA(DllPath().c_str());
  std::printf("%s: LoadLibraryA returned %p\n", situation, static_cast<void*>(m));
  Check(m == nullptr, "the load is refused");
  Check(Snapshot() == before, "no byte at the patch sites or the identification word changed");
  if (m) FreeLibrary(m);
}

}  // namespace

int main() {
  std::printf("identification address readable: %s\n", Readable(kIdent) ? "yes" : "no");
  TryLoad("as found");

  // Now make sure the address cannot be read at all.
  uintptr_t page = kIdent & ~uintptr_t{0xFFF};
  MEMORY_BASIC_INFORMATION m{};
  VirtualQuery(reinterpret_cast<void*>(page), &m, sizeof m);
  DWORD old = 0;
  bool ok = false;
  if (m.State == MEM_FREE) {
    ok = VirtualAlloc(reinterpret_cast<void*>(page), 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS) != nullptr;
  } else if (m.State == MEM_RESERVE) {
    ok = true;  // reserved but not committed: already unreadable
  } else {
    ok = VirtualProtect(reinterpret_cast<void*>(page), 0x1000, PAGE_NOACCESS, &old) != 0;
  }
  Check(ok && !Readable(kIdent), "the identification page is made unreadable");
  TryLoad("identification page unreadable");
  if (m.State == MEM_COMMIT) VirtualProtect(reinterpret_cast<void*>(page), 0x1000, old, &old);

  std::printf("plain process refusal: %d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
