// Names as kelp-host --table prints them: one line each, no control
// sequence reaching the terminal, printable UTF-8 kept.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/case_name.h"

namespace {

// Feeds byte strings to EscapeForTerminal and compares each result with the exact text wanted.
// PrintTo gives GoogleTest the row's name to show for a parameter, in place of its raw bytes.
struct EscapeCase {
  const char* name;
  std::string bytes;
  std::string printed;
};
void PrintTo(const EscapeCase& row, std::ostream* out) {
  *out << row.name;
}

// A backslash is itself doubled, so a real newline (printed \n) stays distinct from the two
// characters \n (printed \\n). The C1Control literals are split because \x9b31 would read as one
// hex escape.
const EscapeCase kEscapeCases[] = {
    {"Plain", "kworker/0:1-events", "kworker/0:1-events"},
    {"BlanksAndParens", "(sd-pam) x", "(sd-pam) x"},
    {"Newline", "fake\n  1 R", "fake\\n  1 R"},
    {"TabAndReturn", "a\tb\rc", "a\\tb\\rc"},
    {"Escape", "\x1b]0;title\x07", "\\x1b]0;title\\x07"},
    {"Delete", "a\x7f", "a\\x7f"},
    {"Backslash", "a\\nb", "a\\\\nb"},
    {"Utf8Kept", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
    {"C1Control",
     "a\xc2\x9b"
     "31m",
     "a\\xc2\\x9b31m"},
    {"InvalidBytes", "\xc3\x41\xff", "\\xc3A\\xff"},
    {"Surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
};

class TerminalEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalEscapeTest, KeepsARowOnOneLineAndTheTerminalInert) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(kelp_text::EscapeForTerminal(c.bytes), c.printed);
}

INSTANTIATE_TEST_SUITE_P(Names, TerminalEscapeTest, testing::ValuesIn(kEscapeCases), CaseName());

}  // namespace
