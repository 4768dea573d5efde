// The demo: the stand-in game (build 0) loads KRIX.asi with the bundled add-on
// scripts and tells in plain words what happens.
//
//   krix_host.exe [folder]   folder: take the add-on files from there (every file in
//                            it is copied into krix\) instead of the built-in ones.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "demo_scripts.h"
#include "host_sim.h"
#include "kx_builder.h"

namespace {

// One call of Award, kept so that the pass loop can tell of it after the pass is over.
struct AwardCall {
  int points;
  int bonus;
};
// Grows while scripts run inside host::RunPass and is not cleared; main keeps its own index of how
// many entries it has told.
std::vector<AwardCall> awards;

// The host function the helper script calls.
int __cdecl Award(int points, int bonus) {
  // Only records the call here; the printing waits until the pass has returned.
  awards.push_back({points, bonus});
  // Both arguments can be read back from the result while the bonus is below 10: points 7 and
  // bonus 3 give 73.
  return points * 10 + bonus;
}

// For console output: a UTF-16 unit of 128 or more becomes one '?', so a character stored as a
// surrogate pair shows as two.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
  return s;
}

// Keyed by the first seven characters of the file name, so counter.kx is found under "counter".
// main fills it before the add-ons load, since NameOf looks records up here.
std::map<std::string, std::string> fileOfName;  // record name -> file it came from

// A record as the demo tells it: its file, and the name KRIX gave it if different.
std::string NameOf(const host::HostRecord* r) {
  // The length is capped at 8 because a name that fills the field has no terminating NUL.
  std::string name(r->name, strnlen(r->name, 8));
  auto it = fileOfName.find(name);
  // A name that is not in the map is told as it stands, and so is one equal to its file name, such
  // as the seven characters of keys.kx.
  if (it == fileOfName.end() || it->second == name) return name;
  return it->second + " (record \"" + name + "\")";
}

// Reinterprets the bits and does not convert the number: 0x40C80000 becomes 6.25. Copying the
// bytes avoids the undefined behaviour of reading an integer through a float pointer.
float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Reads the files directly inside the folder, without descending. A folder that cannot be listed
// gives an empty list, and a file that cannot be opened is left out. The error text stays empty,
// so main accepts each of these as built.
std::vector<examples::DemoScript> ScriptsFrom(const std::string& folder) {
  std::vector<examples::DemoScript> out;
  WIN32_FIND_DATAA f;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &f);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    // Drops "." and ".." as well as real subfolders. In a do-while loop, continue still evaluates
    // the condition, so the search moves on to the next entry.
    if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // Binary mode matters: text mode would turn CR LF into LF and could end at a 0x1A byte inside
    // the script.
    FILE* in = std::fopen((folder + "\\" + f.cFileName).c_str(), "rb");
    if (!in) continue;
    examples::DemoScript s{f.cFileName, {}, {}};
    // An int, so that the byte 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(in)) != EOF) s.code.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
    out.push_back(s);
  } while (FindNextFileA(h, &f));
  FindClose(h);
  return out;
}

// Gets the label by having the game print a text of its own and taking the last string printed.
// The calls are cleared first so that earlier prints are not counted; fewer than two prints means
// that nothing came on top of the game's text.
std::wstring LabelNow() {
  host::ClearCalls();
  host::ReachPrintSite(100.0f, 50.0f, L"Press start");
  std::vector<host::Call> prints = host::CallsOf(host::Fn::PrintString);
  if (prints.size() < 2) return L"(no label printed)";
  return prints.back().text;
}

// Changes the key in the calling thread's keyboard table, not on the real keyboard. The whole
// table is read first so that the other 255 entries keep their state; the high bit, 0x80, marks a
// key as down.
void HoldKey(bool held) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[examples::kDemoKey] = held ? 0x80 : 0;
  SetKeyboardState(keys);
}

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so that everything told so far is already out if the process dies in the middle of
  // a pass.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("KRIX demo: a stand-in game, build 0, loads KRIX.asi like a plug-in loader.\n\n");
  std::vector<examples::DemoScript> scripts =
      argc > 1 ? ScriptsFrom(argv[1]) : examples::DemoScripts();
  // Take the folder's path before the game makes its own working directory current.
  if (!host::Prepare(host::Image::Build0)) return 1;
  host::PlaceHostFunction(examples::kAwardFunction, reinterpret_cast<const void*>(&Award));
  host::WriteText("KRIX/KRIX_TEXT/demo.fxt", "; texts added by the demo\nDEMOHI Hello from an add-on text table\n");
  host::AddHostText(0, "TITLE", L"The game's own title");
  for (const examples::DemoScript& s : scripts) {
    if (!s.error.empty()) {
      std::printf("script %s could not be built: %s\n", s.file.c_str(), s.error.c_str());
      return 1;
    }
    host::WriteFile("krix/" + s.file, s.code);
    // Must cut the name to the same length as the names NameOf looks up; a shorter file name is
    // kept whole.
    fileOfName[s.file.substr(0, 7)] = s.file;
  }
  std::printf("Add-on folder krix\\ holds:");
  for (const examples::DemoScript& s : scripts) std::printf(" %s (%u bytes)", s.file.c_str(), static_cast<unsigned>(s.code.size()));
  std::printf("\n");

  // The game's own script: counts its visits in global 16.
  kx::Script main;
  // The wait ends the script's visit, so each visit adds one; without it the loop would never hand
  // control back.
  main.op(host::op::kNop).label("top").op(host::op::kAdd).gvar(16).i32(1).gvar(16).op(host::op::kWait)
      .op(host::op::kJump).target("top");
  host::SetHostCode(main.bytes());
  host::StartHostScript(0, 0, "main");

  if (!host::LoadKrix()) {
    std::printf("LoadLibraryA refused KRIX.asi (%s).\n", host::KrixPath());
    return 1;
  }
  host::PatchSite sites[7];
  host::PatchSites(host::Layout(), sites);
  int patched = 0;
  // A site counts only if its branch lands inside the loaded plug-in, so a place left as it was
  // adds nothing.
  for (const host::PatchSite& s : sites) patched += host::InKrix(host::BranchTarget(s.site)) ? 1 : 0;
  std::printf("KRIX.asi loaded: %d of 7 places in the game's code now lead into it.\n", patched);
  std::printf("Status label before any add-on runs: \"%s\"\n", Narrow(LabelNow()).c_str());
  std::printf("Text lookup DEMOHI -> \"%s\" (from the add-on text table)\n", Narrow(host::ReachTextLookup("DEMOHI")).c_str());
  std::printf("Text lookup TITLE  -> \"%s\" (from the game's own table)\n\n", Narrow(host::ReachTextLookup("TITLE")).c_str());

  std::printf("The game reloads its scripts; KRIX loads the add-on folder.\n");
  host::ReachReloadSite(0);
  // Holds each name as a copy beside the record's address. Once a script has ended, its record may
  // be gone, so the address then serves only as a key and is not followed.
  std::map<host::HostRecord*, std::string> running;
  for (host::AddonRecord* r : host::ActiveAddons()) {
    running[r] = NameOf(r);
    std::printf("  started %s\n", NameOf(r).c_str());
  }
  std::printf("Status label: \"%s\"\n\n", Narrow(LabelNow()).c_str());

  // Starting values to compare with after each pass, so that only a change is told, whatever the
  // globals held before.
  uint32_t lastCount = host::Global(0), lastSquare = host::Global(4), lastAward = host::Global(8);
  uint32_t lastKey = host::Global(12);
  size_t awardsSeen = 0;
  for (int pass = 1; pass <= 7; ++pass) {
    // Set before the pass runs, because the scripts see the key state during it. Pass 4 calls this
    // with false and so releases the key.
    HoldKey(pass == 3);
    host::ClearCalls();
    host::PassReport rep = host::RunPass();
    std::printf("Pass %d%s: %d scripts visited, %d commands.\n", pass, pass == 3 ? " (key K held)" : "", rep.visits,
                rep.commands);
    if (rep.deadLinks || rep.espMismatches) std::printf("  PROBLEM: the pass met a released record or an unbalanced stack\n");
    if (host::Global(0) != lastCount) std::printf("  counter.kx counted to %u in global 0\n", host::Global(0));
    std::map<host::HostRecord*, std::string> now;
    for (host::AddonRecord* r : host::ActiveAddons()) now[r] = NameOf(r);
    // In the new list but not in the old one: started during this pass. These records are still
    // active, so their locals can be read.
    for (auto& [r, name] : now)
      if (!running.count(r))
        std::printf("  %s was started by another script, with arguments %u and %g in its locals\n", name.c_str(),
                    r->locals[0], AsFloat(r->locals[1]));
    // In the old list but not in the new one: ended during this pass. Only the saved name is used
    // here.
    for (auto& [r, name] : running)
      if (!now.count(r)) std::printf("  %s ended itself\n", name.c_str());
    // The global holds the bits of a float; 2.5 squared shows as 6.25.
    if (host::Global(4) != lastSquare) std::printf("  helper.x squared 2.5 into global 4: %g\n", AsFloat(host::Global(4)));
    // Goes on from the first call not yet told, so several calls in one pass are each printed
    // once.
    for (; awardsSeen < awards.size(); ++awardsSeen)
      std::printf("  the game's award function was called with points %d and bonus %d\n", awards[awardsSeen].points,
                  awards[awardsSeen].bonus);
    if (host::Global(8) != lastAward) std::printf("  helper.x stored the award's result in global 8: %u\n", host::Global(8));
    if (host::Global(12) != lastKey) std::printf("  keys.kx saw key K held and wrote %u to global 12\n", host::Global(12));
    lastCount = host::Global(0);
    lastSquare = host::Global(4);
    lastAward = host::Global(8);
    lastKey = host::Global(12);
    // Has to come after both comparisons above, which need the list from before the pass.
    running = now;
  }
  HoldKey(false);
  std::printf("\nThe game's own script ran beside them: its count in global 16 is %u.\n", host::Global(16));
  std::printf("Still running:");
  // The map is ordered by record address, so the names need not appear in the order the scripts
  // started.
  for (auto& [r, name] : running) std::printf(" %s", name.c_str());
  std::printf("\nStatus label at the end: \"%s\"\n", Narrow(LabelNow()).c_str());
  return 0;
}
