/*
 * Runs the command through popen with both streams merged into one pipe, reads it until end of
 * file, then decodes the status from pclose.
 */
#include "tools/testing/run_command.h"

#include <sys/wait.h>

#include <cstdio>

namespace kelp {

CommandRun RunCommand(const std::string& command_line) {
  CommandRun run;
  std::FILE* pipe = popen((command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kelp
