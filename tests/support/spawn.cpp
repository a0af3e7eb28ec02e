/*
 * Builds a C argv from the words and spawns a program with this process's environment.
 */
#include "tests/support/spawn.h"

#include <unistd.h>

int spawnProgram(const std::string& path, std::vector<std::string> words,
                 const posix_spawn_file_actions_t& actions, bool searchPath, pid_t& pid) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // These pointers lead into `words`, which must stay unchanged until the spawn returns.
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  return searchPath ? posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ)
                    : posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
}
