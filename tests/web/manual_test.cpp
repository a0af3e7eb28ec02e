// The manual pages keep up with the programs: every option that --help
// names is described in the program's page.
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_command.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The options a usage text names: every "--word".
std::set<std::string> OptionsIn(const std::string& usage) {
  std::set<std::string> options;
  const std::regex option(R"(--[a-z][a-z-]*[a-z])");
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert(it->str());
  return options;
}

// How a page writes an option: each hyphen as roff's "\-".
std::string InRoff(const std::string& option) {
  std::string out;
  for (const char c : option)
    out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(Manual, DescribesEveryOptionOfHelp) {
  const struct {
    const char* program;
    const char* page;
  } cases[] = {
      {KELP_WEBD_PATH, KELP_MANUAL_DIR "/kelp-webd.1"},
      {KELP_HOST_PATH, KELP_MANUAL_DIR "/kelp-host.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const CommandResult help = runCommand({c.program, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const std::set<std::string> options = OptionsIn(help.out);
    EXPECT_GE(options.size(), 2U) << help.out;  // --help and --version at least
    const std::string page = ReadFile(c.page);
    ASSERT_FALSE(page.empty());
    for (const std::string& option : options) {
      // Described: named at the start of a tagged paragraph (.TP, then .B or
      // .BI), not only mentioned in passing.
      const std::string name = std::regex_replace(InRoff(option), std::regex(R"(\\)"), R"(\\)");
      const std::regex item(R"(\.TP\n\.B[IR]? )" + name + "[ \n]");
      EXPECT_TRUE(std::regex_search(page, item)) << option << " is not described in " << c.page;
    }
  }
}

}  // namespace
