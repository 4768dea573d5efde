#include "text/text_file.h"

#include <windows.h>

#include <cstring>

#include "engine/allocation.h"
#include "engine/debug_channel.h"
#include "text/text_lines.h"
#include "text/text_table.h"

namespace krix {

bool PrepareTextFileWork(TextFileWork* work, size_t bytes) {
  if (work->bytes && bytes <= work->capacity) {
    if (!work->wide) work->wide = static_cast<wchar_t*>(Allocate(work->capacity * sizeof(wchar_t)));
    return true;
  }
  ReleaseTextFileWork(work);
  if (bytes > (SIZE_MAX - kTextLineSlack) / sizeof(wchar_t)) return false;
  work->bytes = static_cast<char*>(Allocate(bytes + kTextLineSlack));
  if (!work->bytes) return false;
  work->wide = static_cast<wchar_t*>(Allocate(bytes ? bytes * sizeof(wchar_t) : 1));
  work->capacity = bytes;
  return true;
}

void ReleaseTextFileWork(TextFileWork* work) {
  Release(work->bytes);
  Release(work->wide);
  work->bytes = nullptr;
  work->wide = nullptr;
  work->capacity = 0;
}

// Lines are handed from the splitter to the table in batches of this many: enough to
// guess a folder's size from the first batch, small enough to live in static storage.
static constexpr size_t kBatchLines = 2048;
static TextLine batch[kBatchLines];

// The text of a line converted alone, as a line reader would: through the line's NUL
// into a buffer of 512 units. Right for every code page.
static size_t ConvertAlone(const char* text, size_t bytes, wchar_t* out) {
  char line[kTextLineBytes + 1];
  std::memcpy(line, text, bytes);
  line[bytes] = 0;
  int written = MultiByteToWideChar(CP_ACP, 0, line, -1, out, kTextLineBytes + 1);
  // The count includes the NUL, the only one: the source ends at its first NUL and no
  // other byte converts to one. Should a conversion fail (it cannot with these sizes
  // and no flags), the text is empty.
  if (written <= 0 || written > static_cast<int>(kTextLineBytes + 1)) return 0;
  return static_cast<size_t>(written - 1);
}

void LoadTextBytes(const char* path, TextFileWork* work, size_t size, TextConversion how) {
  char* bytes = work->bytes;
  std::memset(bytes + size, 0, kTextLineSlack);
  // One conversion for the whole file. Where each byte is one character the i-th
  // unit is the i-th byte's, so a text's units stand where its bytes stand; a count
  // that differs says otherwise, and texts are then converted one by one.
  const wchar_t* wide = nullptr;
  if (how == TextConversion::kWholeFile && work->wide && size > 0 && size <= 0x7FFFFFFF) {
    int n = static_cast<int>(size);
    if (MultiByteToWideChar(CP_ACP, 0, bytes, n, work->wide, n) == n) wide = work->wide;
  }
  wchar_t alone[kTextLineBytes + 1];
  bool skipped = false;
  TextLineSplitter lines(bytes, size);
  for (;;) {
    size_t count = lines.Next(batch, kBatchLines);
    if (count == 0) break;
    // The lines still to come are guessed to be as dense as these.
    size_t consumed = lines.Position() - batch[0].start;
    uint64_t rest = (size - lines.Position()) + work->bytesToCome;
    uint64_t later = consumed ? rest * count / consumed : 0;
    PrepareTextEntries(static_cast<uint32_t>(count), later + later / 32);
    for (size_t i = 0; i < count; ++i) {
      const TextLine& l = batch[i];
      const char* key = bytes + l.start;
      size_t keyChars = l.separator - l.start;
      if (keyChars > kTextKeyChars) keyChars = kTextKeyChars;
      size_t textBytes = l.end - l.separator - 1;
      const wchar_t* text;
      size_t units;
      if (wide) {
        text = wide + l.separator + 1;
        units = textBytes;
      } else {
        units = ConvertAlone(bytes + l.separator + 1, textBytes, alone);
        text = alone;
      }
      if (!AddTextEntry(key, keyChars, text, units)) skipped = true;
    }
  }
  if (skipped) ReportFile(path, Reason::kTextLinesNoMemory);
}

// Opened as the library's text files always were: others may read and write it too.
static HANDLE OpenTextFile(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

static bool ReadWhole(HANDLE file, char* into, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD want = size - done > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size - done);
    DWORD got = 0;
    if (!ReadFile(file, into + done, want, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

static TextConversion CodePageConversion() {
  CPINFO info;
  return GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1 ? TextConversion::kWholeFile
                                                          : TextConversion::kEachText;
}

void LoadTextFile(const char* path, TextFileWork* work) {
  HANDLE file = OpenTextFile(path);
  if (file == INVALID_HANDLE_VALUE) {
    ReportFile(path, Reason::kFileOpenFailed);
    return;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > 0x7FFFFFFFu) {
    CloseHandle(file);
    ReportFile(path, Reason::kFileReadFailed);
    return;
  }
  const size_t bytes = static_cast<size_t>(size.QuadPart);
  if (!PrepareTextFileWork(work, bytes)) {
    CloseHandle(file);
    ReportFile(path, Reason::kFileNoMemory);
    return;
  }
  bool read = ReadWhole(file, work->bytes, bytes);
  CloseHandle(file);
  if (!read) {
    ReportFile(path, Reason::kFileReadFailed);
    return;
  }
  LoadTextBytes(path, work, bytes, CodePageConversion());
}

void LoadTextFile(const char* path) {
  TextFileWork work;
  LoadTextFile(path, &work);
  ReleaseTextFileWork(&work);
}

}  // namespace krix
