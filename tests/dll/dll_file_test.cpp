// The file players download: small, stripped, importing only system DLLs, exporting
// nothing, carrying the project's version, and built without the parts of the static
// runtime that the library must not contain.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "krix_version.h"

namespace {

// What every player downloads stays within 52 KiB; past it the DLL has taken in
// something it should not, or a change has to earn its bytes elsewhere.
constexpr size_t kSizeCeiling = 52 * 1024;

std::vector<uint8_t> ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The PE headers of a file image, and where an RVA lies in the file.
struct PeFile {
  std::vector<uint8_t> bytes;
  const IMAGE_NT_HEADERS32* nt = nullptr;
  const IMAGE_SECTION_HEADER* sections = nullptr;

  bool Parse() {
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return false;
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    if (static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32) > bytes.size()) return false;
    nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    sections = IMAGE_FIRST_SECTION(nt);
    return reinterpret_cast<const uint8_t*>(sections + nt->FileHeader.NumberOfSections) <=
           bytes.data() + bytes.size();
  }
  std::string SectionName(int i) const {
    const char* n = reinterpret_cast<const char*>(sections[i].Name);
    return std::string(n, strnlen(n, IMAGE_SIZEOF_SHORT_NAME));
  }
  // Null when the RVA is in no section's file data.
  const uint8_t* At(uint32_t rva) const {
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const IMAGE_SECTION_HEADER& s = sections[i];
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
        size_t offset = s.PointerToRawData + (rva - s.VirtualAddress);
        return offset < bytes.size() ? bytes.data() + offset : nullptr;
      }
    }
    return nullptr;
  }
  const IMAGE_DATA_DIRECTORY& Directory(int which) const { return nt->OptionalHeader.DataDirectory[which]; }
};

class DllFile : public ::testing::Test {
 protected:
  void SetUp() override {
    pe.bytes = ReadWholeFile(KRIX_DLL_PATH);
    ASSERT_FALSE(pe.bytes.empty()) << KRIX_DLL_PATH;
    ASSERT_TRUE(pe.Parse()) << "not a PE file";
  }
  PeFile pe;
};

TEST_F(DllFile, IsSmallAndStripped) {
  std::printf("KRIX.asi: %zu bytes\n", pe.bytes.size());
  EXPECT_LE(pe.bytes.size(), kSizeCeiling);
  EXPECT_EQ(pe.nt->FileHeader.PointerToSymbolTable, 0u) << "a symbol table";
  EXPECT_EQ(pe.nt->FileHeader.NumberOfSymbols, 0u);
  for (int i = 0; i < pe.nt->FileHeader.NumberOfSections; ++i) {
    // Long section names ("/4") point into the symbol string table: debug sections.
    std::string name = pe.SectionName(i);
    EXPECT_FALSE(name.rfind(".debug", 0) == 0 || name.rfind("/", 0) == 0) << "section " << name;
  }
}

TEST_F(DllFile, ImportsOnlySystemDllsAndExportsNothing) {
  const IMAGE_DATA_DIRECTORY& imports = pe.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  ASSERT_NE(imports.VirtualAddress, 0u);
  std::vector<std::string> names;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pe.At(imports.VirtualAddress)); d && d->Name; ++d) {
    const char* name = reinterpret_cast<const char*>(pe.At(d->Name));
    ASSERT_NE(name, nullptr);
    names.emplace_back(name);
  }
  EXPECT_FALSE(names.empty());
  for (const std::string& n : names)
    EXPECT_TRUE(_stricmp(n.c_str(), "KERNEL32.dll") == 0 || _stricmp(n.c_str(), "USER32.dll") == 0 ||
                _stricmp(n.c_str(), "msvcrt.dll") == 0)
        << "imports " << n;

  const IMAGE_DATA_DIRECTORY& exports = pe.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (exports.VirtualAddress != 0) {
    auto* dir = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(pe.At(exports.VirtualAddress));
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->NumberOfFunctions, 0u);
    EXPECT_EQ(dir->NumberOfNames, 0u);
  }
}

std::string VersionString(const std::vector<uint8_t>& info, const char* key) {
  std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
  char* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return "<none>";
  return value;
}

TEST(DllVersion, ResourceCarriesTheProjectVersion) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(KRIX_DLL_PATH, &handle);
  ASSERT_NE(size, 0u) << "no version resource";
  std::vector<uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(KRIX_DLL_PATH, 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(KRIX_VERSION_MAJOR << 16 | KRIX_VERSION_MINOR));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(KRIX_VERSION_PATCH << 16 | KRIX_VERSION_TWEAK));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  EXPECT_EQ(VersionString(info, "FileVersion"), KRIX_VERSION);
  EXPECT_EQ(VersionString(info, "ProductName"), "KRIX");
  EXPECT_NE(VersionString(info, "FileDescription"), "<none>");
}

// The link map names every archive member the linker took. These parts of the static
// runtime come in only through C++ allocation (which aborts the process when memory
// runs out, and brings the demangler, unwinding and threads along) or through the
// runtime's own printf engine; the library uses malloc/free and the system's
// formatters instead.
TEST(DllLink, TakesNoCxxRuntimeNorPrintfEngine) {
  std::ifstream map(KRIX_MAP_PATH);
  ASSERT_TRUE(map) << KRIX_MAP_PATH;
  const char* const kForbidden[] = {"libstdc++.a(", "libsupc++.a(", "libgcc_eh.a(", "libwinpthread.a(",
                                    "pformat", "gdtoa", "dtoa.o"};
  std::string line;
  int lines = 0;
  bool sawLibrary = false;
  while (std::getline(map, line)) {
    ++lines;
    if (line.find("libkrix_core.a(") != std::string::npos) sawLibrary = true;
    for (const char* part : kForbidden)
      if (line.find(part) != std::string::npos) ADD_FAILURE() << "linked: " << line;
  }
  EXPECT_TRUE(sawLibrary) << "the map does not list the library's own objects: not the map of KRIX.asi";
  EXPECT_GT(lines, 0);
}

}  // namespace
