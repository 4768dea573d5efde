// The game's working folder: a fresh one per game start under the system's temp
// folder, the files a scenario writes into it, and its removal at exit.
#include <windows.h>

#include <cstdio>

#include "game_state.h"
#include "host_sim.h"

namespace host {

namespace {

// Each fresh folder becomes both the process's current directory and the value kept here, and is
// listed for removal at exit. The file helpers below resolve relative paths against the current
// directory, so they need FreshWorkDir to have run first; ClearAddonFolder builds its path from
// this string instead.
std::string workDir;
std::vector<std::string> workDirs;  // removed at exit

// Deletes by names relative to each folder, so that entries whose full path is
// longer than the system's path limit still go.
void DeleteTreeHere(const std::string& dir) {
  // Without this return, a folder that cannot be entered would have the loop delete the contents
  // of the current one.
  if (!SetCurrentDirectoryA(dir.c_str())) return;
  WIN32_FIND_DATAA f;
  HANDLE h = FindFirstFileA("*", &f);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = f.cFileName;
      // In a do-while, continue still evaluates the condition, so the search moves on.
      if (name == "." || name == "..") continue;
      if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteTreeHere(name);
      } else {
        // DeleteFileA refuses read-only files, so the attribute is cleared first.
        SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(name.c_str());
      }
    } while (FindNextFileA(h, &f));
    FindClose(h);
  }
  // Windows will not remove a process's current directory; stepping out also makes a relative
  // `dir` resolve again.
  SetCurrentDirectoryA("..");
  RemoveDirectoryA(dir.c_str());
}

void DeleteTree(const std::string& dir) {
  char cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(MAX_PATH, cwd);
  DeleteTreeHere(dir);
  if (n > 0 && n < MAX_PATH) SetCurrentDirectoryA(cwd);
}

void MakeParents(const std::string& path) {
  // For krix\a\b.kx this creates krix, then krix\a; the last component is left alone. Folders that
  // already exist just make the call fail, which is ignored.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '\\') continue;
    std::string part = path.substr(0, i);
    CreateDirectoryA(part.c_str(), nullptr);
  }
}

}  // namespace

std::string WinPath(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

void RemoveWorkDirs() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  SetCurrentDirectoryA(temp);
  for (const std::string& d : workDirs) DeleteTree(d);
  workDirs.clear();
}

std::string FreshWorkDir() {
  static int counter = 0;
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  char name[MAX_PATH + 64];
  // The counter keeps names apart when two calls fall in the same tick.
  std::snprintf(name, sizeof name, "%skrixhost_%lu_%lu_%d", temp, GetCurrentProcessId(), GetTickCount(), counter++);
  DeleteTree(name);
  CreateDirectoryA(name, nullptr);
  SetCurrentDirectoryA(name);
  workDir = name;
  workDirs.push_back(workDir);
  return workDir;
}

const std::string& WorkDir() { return workDir; }

bool WriteFile(const std::string& relPath, const std::vector<uint8_t>& bytes) {
  std::string path = WinPath(relPath);
  MakeParents(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first so that it happens even after a short write, and a failed final flush
  // counts as failure.
  return std::fclose(f) == 0 && ok;
}

bool WriteText(const std::string& relPath, const std::string& text) {
  return WriteFile(relPath, std::vector<uint8_t>(text.begin(), text.end()));
}

bool MakeDir(const std::string& relPath) {
  std::string path = WinPath(relPath);
  // The added backslash makes MakeParents create the last component too.
  MakeParents(path + "\\");
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& relPath) { return DeleteFileA(WinPath(relPath).c_str()) != 0; }

void ClearAddonFolder() {
  DeleteTree(workDir + "\\krix");
  CreateDirectoryA((workDir + "\\krix").c_str(), nullptr);
}

}  // namespace host
