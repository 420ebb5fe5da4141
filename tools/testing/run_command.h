// Runs a command line as a person would in a shell, for the tests of the command-line tools.
#ifndef TOOLS_TESTING_RUN_COMMAND_H_
#define TOOLS_TESTING_RUN_COMMAND_H_

#include <string>

namespace kelp {

struct CommandRun {
  // The exit status, or -1 when the command could not be started or did not exit normally.
  int status = -1;
  // Standard output and standard error together, in the order they were written.
  std::string output;
};

// Runs `command_line` through the shell with standard error joined to standard output and waits
// for it to end.
CommandRun RunCommand(const std::string& command_line);

}  // namespace kelp

#endif  // TOOLS_TESTING_RUN_COMMAND_H_
