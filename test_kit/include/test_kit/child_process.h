// Runs a program as a child process for tests: its output is collected, its time is
// bounded, and it is killed by process id when the test is done with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace axlebus_test {

class ChildProcess {
 public:
  // `env` entries are set (or, with an empty optional-like value "\x01unset", removed)
  // on top of this process's environment.
  ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until standard output contains `text`; false on timeout or exit.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  bool WaitForError(const std::string& text, std::chrono::milliseconds timeout);
  void WriteInput(const std::string& text);
  // Waits for the child to end. Returns the exit status, 128 + signal for a signal, or
  // -1 on timeout (the child then still runs).
  int Wait(std::chrono::milliseconds timeout);
  void Signal(int signal);
  std::string out();
  std::string err();

  static constexpr const char* kUnset = "\x01unset";

 private:
  void Pump();
  bool WaitFor(const std::string& text, bool stderr_side, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::mutex mutex_;
  std::string out_;
  std::string err_;
  std::thread pump_;
  bool pump_done_ = false;
};

struct RunResult {
  int status;  // as ChildProcess::Wait
  std::string out;
  std::string err;
};

// Runs a program to its end, bounded by `timeout`.
RunResult RunToEnd(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Path of a program: build/bin/ in the one-tree build. Under colcon the programs of a
// package's tests live in several folders (its own build tree, other packages' install
// prefixes), so AXLEBUS_BIN_DIR, or the built-in default, is a list separated by ':',
// searched in order for an executable file of that name.
std::string BinPath(const std::string& name);

}  // namespace axlebus_test
