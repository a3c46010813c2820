#pragma once
// Runs a program to its end with a time limit, without a shell, and returns its status and output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace resultstest {

struct CommandResult {
  int status = -1;     // the exit status, -1 when killed or not started
  std::string output;  // stdout and stderr together
};

// The output goes through a file, so a chatty program never blocks on a full pipe.
inline CommandResult RunCommand(const std::vector<std::string>& arguments,
                                std::chrono::seconds limit = std::chrono::seconds(60),
                                const std::vector<std::string>& environment = {}) {
  char outputPath[] = "/tmp/tarnwell-command-XXXXXX";
  const int output = ::mkstemp(outputPath);
  ::unlink(outputPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, output, 2);
  std::vector<std::string> all = arguments;
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The process's environment, with the given NAME=value entries in place of their names' own.
  std::vector<std::string> variables = environment;
  for (char** variable = environ; *variable; ++variable) {
    const std::string entry = *variable;
    bool replaced = false;
    for (const std::string& given : environment)
      replaced |= entry.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0;
    if (!replaced) variables.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  CommandResult result;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::lseek(output, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t got; (got = ::read(output, buffer, sizeof buffer)) > 0;) result.output.append(buffer, got);
  ::close(output);
  return result;
}

}  // namespace resultstest
