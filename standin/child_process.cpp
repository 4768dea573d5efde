// Child processes: another game start of this very exe for one test (RunChild), or
// any program, each with its output caught.
#include <windows.h>

#include "host_sim.h"

namespace host {

bool IsChild() {
  char v[8];
  return GetEnvironmentVariableA("KRIX_HOST_CHILD", v, sizeof v) > 0 && v[0] == '1';
}

int RunProgram(const std::string& exe, const std::string& args, std::string* output) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + exe + "\" " + args;
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return -1;
  }
  std::string out;
  char buf[4096];
  DWORD got;
  while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(readEnd);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (output) *output = out;
  return static_cast<int>(code);
}

int RunChild(const std::string& filter, std::string* output) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  SetEnvironmentVariableA("KRIX_HOST_CHILD", "1");
  std::string out;
  int code = RunProgram(self, "--gtest_filter=" + filter, &out);
  SetEnvironmentVariableA("KRIX_HOST_CHILD", nullptr);
  // A filter that matched nothing must not pass as a success.
  if (code == 0 && out.find("[  PASSED  ]") == std::string::npos) code = -2;
  if (code == 0 && out.find("Running 0 tests") != std::string::npos) code = -2;
  // Under heap checking the child's complaints land in its output, not ours.
  if (code == 0 && (out.find("err:heap") != std::string::npos || out.find("warn:heap") != std::string::npos))
    code = -3;
  if (output) *output = out;
  return code;
}

}  // namespace host
