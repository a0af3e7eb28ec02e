// The one posix_spawn call of the test spawners: child_process.h and
// run_command.h here, and kelp-webd's in tests/web/webd_process.h.
#ifndef KELP_TESTS_SUPPORT_SPAWN_H_
#define KELP_TESTS_SUPPORT_SPAWN_H_

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Starts `path` (looked up on PATH when `searchPath` and it holds no "/")
// with `words` as its argv and `actions` applied. Returns 0 with `pid` set,
// or the error number with which posix_spawn failed.
int spawnProgram(const std::string& path, std::vector<std::string> words,
                 const posix_spawn_file_actions_t& actions, bool searchPath, pid_t& pid);

#endif  // KELP_TESTS_SUPPORT_SPAWN_H_
