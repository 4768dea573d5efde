// kxrun --dap: the runner as a debug adapter. Speaks the protocol on standard input
// and output, starts the session when the client has launched and configured it, and
// stops the game between two commands, where it answers requests until told to go on.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "inputs.h"
#include "options.h"

namespace kxrun {

// Turns a command line (without the program name) into the run's options and inputs,
// as kxrun's own command line does; false with the messages otherwise.
using PrepareRun = std::function<bool(const std::vector<std::string>& args, Options* options, Inputs* inputs,
                                      std::vector<std::string>* errors)>;

// The exit status of the process.
int RunDebugAdapter(const PrepareRun& prepare);

}  // namespace kxrun
