// Paths as the report prints them. A path the author typed is printed as typed; one
// the runner makes itself (a file found in a folder) joins with the separator of the
// system the author works on.
#pragma once
#include <string>

namespace kxrun {

// The folder this process's exe lies in ("." when it cannot be told).
std::string ExeFolder();

// True in a process that Wine runs.
bool UnderWine();

// '\\' on Windows; '/' under Wine, where the author types Unix paths.
char SystemSeparator();

// `folder` as written, then `name`; a separator only when `folder` ends in none.
std::string JoinPath(const std::string& folder, const std::string& name, char separator);

}  // namespace kxrun
