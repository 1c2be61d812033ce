#pragma once
// Outside programs of the self-update: started directly (PATH lookup, no shell), one argument
// per argv element, with the application's environment, and awaited.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::update {

struct ProgramRun {
  int spawn_error = 0;  // errno when the program could not be started
  int status = 0;       // the wait status
  std::string out, err; // captured output (when asked for)
  int write_error = 0;  // errno of a failed write of the standard input (run_program_with_input)
  bool success() const;
};

// With `capture`, stdout and stderr are read into the result; otherwise they are inherited.
ProgramRun run_program(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& cwd,
                       bool capture);

// Like run_program with `capture`, and `input` written to the program's standard input, which is
// then closed. Output is collected while the input is written, so neither side stalls.
ProgramRun run_program_with_input(const std::vector<std::string>& argv, const std::string& input);

// "exit status: 2", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string describe_status(int status);

// strerror text + " (os error N)".
std::string os_error(int err);

}  // namespace tandrel::update
