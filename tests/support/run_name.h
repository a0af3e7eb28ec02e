// The names that a test gives its child processes' threads, unique to the
// test process, so that a test that finds its children by name finds only
// its own, whatever else runs on the machine (another run of the suite, in
// a chroot that shares /proc, included):
//
//   LiveChild child({"--threads", "3", "--name", runName("idle")});
//   ... task.command == runName("idle") ...
//
// The prefix is this process's id, which no other running process has, in
// base 36 after a "k": at most 7 bytes of the kernel's 15, so a role of up
// to 8 bytes is kept whole.
#ifndef KELP_TESTS_SUPPORT_RUN_NAME_H_
#define KELP_TESTS_SUPPORT_RUN_NAME_H_

#include <string>

// The prefix of every name this process gives its children, such as "k2f3x.".
const std::string& runPrefix();

// `role` after the prefix, cut to the kernel's 15 bytes as the thread's
// name will be.
std::string runName(const std::string& role);

#endif  // KELP_TESTS_SUPPORT_RUN_NAME_H_
