// Names printed on a terminal: one line each, and never a control sequence.
#ifndef KELP_PLATFORM_TEXT_TERMINAL_TEXT_H_
#define KELP_PLATFORM_TEXT_TERMINAL_TEXT_H_

#include <string>

namespace kelp_text {

// `bytes` with every control character (C0, DEL, and C1 as U+0080..U+009F)
// and every byte that does not begin a valid UTF-8 sequence written as an
// escape: \n, \t, \r or \xHH per byte, and a backslash as \\, so that the
// escapes cannot be mistaken for the name's own text. Printable UTF-8 is
// kept as it is.
std::string EscapeForTerminal(const std::string& bytes);

}  // namespace kelp_text

#endif  // KELP_PLATFORM_TEXT_TERMINAL_TEXT_H_
