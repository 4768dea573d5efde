// Loading one text file into TextTable: read whole, converted in one piece, cut into
// lines in memory.
#pragma once
#include <cstddef>
#include <cstdint>

namespace krix {

// Buffers of a load, kept from file to file so that a folder allocates (and first
// touches) them once: the file's bytes and their 16-bit conversion.
struct TextFileWork {
  char* bytes = nullptr;
  wchar_t* wide = nullptr;
  size_t capacity = 0;       // bytes the two buffers are made for
  uint64_t bytesToCome = 0;  // of the files after this one, to guess the folder's size
};

// Makes the buffers ready for a file of `bytes` bytes. False when they cannot be had.
// The conversion buffer is only wished for: without it texts are converted one by one.
bool PrepareTextFileWork(TextFileWork* work, size_t bytes);
void ReleaseTextFileWork(TextFileWork* work);

void LoadTextFile(const char* path);
void LoadTextFile(const char* path, TextFileWork* work);

// How texts become 16-bit text. Both give the same texts; the whole-file conversion
// is only right where each byte is one character, and LoadTextFile takes it there.
enum class TextConversion { kWholeFile, kEachText };

// Adds the entries of `size` bytes read from a file; the buffers of `work` must hold
// them (and kTextLineSlack more bytes). `path` names the file on the debug channel.
void LoadTextBytes(const char* path, TextFileWork* work, size_t size, TextConversion how);

}  // namespace krix
