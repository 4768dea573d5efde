#include "text/text_file.h"

#include <windows.h>

#include <cstring>

#include "engine/allocation.h"
#include "engine/debug_channel.h"
#include "text/text_lines.h"
#include "text/text_table.h"

namespace krix {

bool PrepareTextFileWork(TextFileWork* work, size_t bytes) {
  if (work->bytes && bytes <= work->capacity) return true;
  ReleaseTextFileWork(work);
  if (bytes > SIZE_MAX - kTextLineSlack) return false;
  work->bytes = static_cast<char*>(Allocate(bytes + kTextLineSlack));
  if (!work->bytes) return false;
  work->capacity = bytes;
  return true;
}

void ReleaseTextFileWork(TextFileWork* work) {
  Release(work->bytes);
  work->bytes = nullptr;
  work->capacity = 0;
}

// Lines go from the splitter to the table in batches that span at most this many
// bytes (and a last line), converted in one piece into a buffer small enough to stay
// in the cache while its texts are copied out.
static constexpr size_t kPieceBytes = 16 * 1024;
static constexpr size_t kPieceUnits = kPieceBytes + kTextLineBytes + 1;
static constexpr size_t kBatchLines = 512;
static TextLine lines[kBatchLines];
static TextEntrySource sources[kBatchLines];
static wchar_t piece[kPieceUnits];

// The text of a line converted alone, as a line reader would: through the line's NUL
// into a buffer of 512 units. Right for every code page.
static size_t ConvertAlone(UINT codePage, const char* text, size_t bytes, wchar_t* out) {
  char line[kTextLineBytes + 1];
  std::memcpy(line, text, bytes);
  line[bytes] = 0;
  int written = MultiByteToWideChar(codePage, 0, line, -1, out, kTextLineBytes + 1);
  // The count includes the NUL, the only one: the source ends at its first NUL and no
  // other byte converts to one. Should a conversion fail (it cannot with these sizes
  // and no flags), the text is empty.
  if (written <= 0 || written > static_cast<int>(kTextLineBytes + 1)) return 0;
  return static_cast<size_t>(written - 1);
}

// Authors' editors write UTF-8, and mark it so: a file that starts with the UTF-8
// byte-order mark is read as UTF-8 from the byte after it (which no file in the ANSI
// code page plausibly starts with: there the mark would only spoil the first key).
// Its texts are converted one by one, since a character may take several bytes.
static constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

void LoadTextBytes(const char* path, TextFileWork* work, size_t size, TextConversion how) {
  const char* bytes = work->bytes;
  std::memset(work->bytes + size, 0, kTextLineSlack);
  UINT codePage = CP_ACP;
  if (size >= 3 && std::memcmp(bytes, kUtf8Mark, 3) == 0) {
    bytes += 3;
    size -= 3;
    codePage = CP_UTF8;
    how = TextConversion::kEachText;
  }
  size_t skipped = 0;
  TextLineSplitter splitter(bytes, size);
  for (;;) {
    size_t count = splitter.Next(lines, kBatchLines, kPieceBytes);
    if (count == 0) break;
    const size_t from = lines[0].start;
    const int span = static_cast<int>(lines[count - 1].end - from);
    // Where each byte is one character, the i-th unit is the i-th byte's: a text's
    // units stand where its bytes stand. A count that differs says otherwise, and the
    // texts are then converted one by one.
    bool inPlace = how == TextConversion::kInPieces &&
                   (span == 0 || MultiByteToWideChar(CP_ACP, 0, bytes + from, span, piece, span) == span);
    for (size_t i = 0; i < count; ++i) {
      const TextLine& l = lines[i];
      size_t keyChars = l.separator - l.start;
      size_t textBytes = l.end - l.separator - 1;
      wchar_t* text = piece + (l.separator + 1 - from);
      size_t units = textBytes;
      if (!inPlace) {
        // At most as many units as bytes: it fits where the bytes' units would stand.
        wchar_t alone[kTextLineBytes + 1];
        units = ConvertAlone(codePage, bytes + l.separator + 1, textBytes, alone);
        std::memcpy(text, alone, units * sizeof(wchar_t));
      }
      sources[i] = {bytes + l.start, text, static_cast<uint16_t>(keyChars > kTextKeyChars ? kTextKeyChars : keyChars),
                    static_cast<uint16_t>(units)};
    }
    // The lines still to come are guessed to be as dense as these.
    size_t consumed = splitter.Position() - from;
    uint64_t rest = (size - splitter.Position()) + work->bytesToCome;
    uint64_t later = consumed ? rest * count / consumed : 0;
    PrepareTextEntries(static_cast<uint32_t>(count), later + later / 32);
    skipped += AddTextEntries(sources, count);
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
  return GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1 ? TextConversion::kInPieces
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
