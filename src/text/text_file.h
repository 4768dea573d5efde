// Loading one text file into TextTable: read whole, cut into lines in memory, and
// converted in large pieces.
#pragma once
#include <cstddef>
#include <cstdint>

namespace krix {

// The buffer of a load, kept from file to file so that a folder allocates (and first
// touches) it once: the file's bytes.
struct TextFileWork {
  char* bytes = nullptr;
  size_t capacity = 0;       // bytes the buffer is made for
  uint64_t bytesToCome = 0;  // of the files after this one, to guess the folder's size
};

// Makes the buffer ready for a file of `bytes` bytes. False when it cannot be had.
bool PrepareTextFileWork(TextFileWork* work, size_t bytes);
void ReleaseTextFileWork(TextFileWork* work);

void LoadTextFile(const char* path);
void LoadTextFile(const char* path, TextFileWork* work);

// How texts become 16-bit text. Both give the same texts; converting many lines in
// one piece is only right where each byte is one character, and LoadTextFile takes
// it there.
enum class TextConversion { kInPieces, kEachText };

// Adds the entries of `size` bytes read from a file; the buffer of `work` must hold
// them (and kTextLineSlack more bytes). Bytes that start with the UTF-8 byte-order
// mark are read as UTF-8 after it, each text on its own, whatever `how` says; all
// others in the ANSI code page. `path` names the file on the debug channel.
void LoadTextBytes(const char* path, TextFileWork* work, size_t size, TextConversion how);

}  // namespace krix
