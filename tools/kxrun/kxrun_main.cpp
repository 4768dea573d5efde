// kxrun: the stand-in game as a tool for script authors. Runs add-on scripts with
// the real KRIX.asi loaded and tells what they did; see docs/kxrun.md.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dap_adapter.h"
#include "inputs.h"
#include "options.h"
#include "paths.h"
#include "report.h"
#include "session.h"

namespace {

bool WriteWhole(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool good = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The last buffered bytes go out in fclose, which can fail on its own, so its result counts. It
  // stands first in the condition so that the file is closed even after a short write.
  return std::fclose(f) == 0 && good;
}

// The KRIX.asi beside kxrun.exe unless the command line names one.
void FindKrix(kxrun::Options* options) {
  if (!options->krixPath.empty()) {
    options->krixPath = kxrun::OpenablePath(options->krixPath);
  } else {
    std::string beside = kxrun::ExeFolder() + "\\KRIX.asi";
    if (GetFileAttributesA(beside.c_str()) != INVALID_FILE_ATTRIBUTES) options->krixPath = beside;
  }
}

// A launch request's command line, as the debug adapter hands it over.
bool PrepareLaunch(const std::vector<std::string>& args, kxrun::Options* options, kxrun::Inputs* inputs,
                   std::vector<std::string>* errors) {
  std::vector<std::string> words{"kxrun"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  std::string error;
  if (!kxrun::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, &error)) {
    errors->push_back(error);
    return false;
  }
  if (options->inputs.empty()) {
    errors->push_back("no program: give a folder or files to run");
    return false;
  }
  FindKrix(options);
  return kxrun::GatherInputs(*options, inputs, errors);
}

}  // namespace

int main(int argc, char** argv) {
  // The debug adapter speaks on standard input and output, bytes as they come.
  if (argc == 2 && std::strcmp(argv[1], "--dap") == 0) return kxrun::RunDebugAdapter(&PrepareLaunch);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  // The report's texts are UTF-8; a console shows them as such only when told so.
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) SetConsoleOutputCP(CP_UTF8);
  kxrun::Options options;
  std::string error;
  if (!kxrun::ParseOptions(argc, argv, &options, &error)) {
    // What is wrong and where the rest is told: the whole usage would bury the one line.
    std::fprintf(stderr, "kxrun: %s; see kxrun --help\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kxrun::UsageText(), stdout);
    return 0;
  }
  // Every path is taken now: the stand-in game makes a folder of its own current.
  std::string json = options.jsonPath.empty() || options.jsonPath == "-" ? options.jsonPath
                                                                          : kxrun::OpenablePath(options.jsonPath);
  FindKrix(&options);
  kxrun::Inputs inputs;
  std::vector<std::string> errors;
  const bool usable = kxrun::GatherInputs(options, &inputs, &errors);
  for (const std::string& e : inputs.buildErrors) std::fprintf(stderr, "%s\n", e.c_str());
  if (!usable) {
    for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    std::fprintf(stderr, "kxrun: nothing was run\n");
    return 2;
  }
  kxrun::Report report;
  if (!kxrun::RunSession(options, inputs, &report, &error)) {
    std::fprintf(stderr, "kxrun: %s; nothing was run\n", error.c_str());
    return 2;
  }
  if (json != "-") std::fputs(kxrun::TextReport(report, options.trace).c_str(), stdout);
  if (json == "-") std::fputs(kxrun::JsonReport(report).c_str(), stdout);
  else if (!json.empty() && !WriteWhole(json, kxrun::JsonReport(report))) {
    std::fprintf(stderr, "kxrun: cannot write %s\n", options.jsonPath.c_str());
    std::fflush(stdout);
    return 2;
  }
  std::fflush(stdout);
  return report.ExitStatus();
}
