// A connection's life for any byte stream: split any way, it gives the same
// writes, calls and close; every write is one well-formed response; nothing
// follows the close.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/server/http/connection.h"

namespace {

using kelp_webd::Action;
using kelp_webd::Actions;
using kelp_webd::Answer;
using kelp_webd::Clock;
using kelp_webd::Connection;
using kelp_webd::Limits;
using kelp_webd::Refusal;
using kelp_webd::Request;

// Does not return: the abort is what makes libFuzzer report the current input as a crash, so
// callers need no path for carrying on.
void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "==== fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Refuses by the path's first letter, so that refusals of every kind that
// keep or close the connection come up.
Refusal judge(const Request& request, Answer& answer) {
  Refusal refusal = Refusal::kNone;
  // Tested before the path, so a GET for /n that carries a body is refused as a bad request, not
  // as not found.
  if (request.HasBody() && request.method != "POST") {
    refusal = Refusal::kBadRequest;
  } else if (request.path.size() > 1 && request.path[1] == 'n') {
    refusal = Refusal::kNotFound;
  } else if (request.path.size() > 1 && request.path[1] == 'u') {
    refusal = Refusal::kUnauthorized;
  }
  if (refusal != Refusal::kNone) answer = kelp_webd::Refuse(refusal);
  return refusal;
}

// Checks one write and gives it as text, its Date left out.
std::string checked(const Action& action) {
  const std::string& head = action.head;
  // The shortest head that passes is 16 bytes: 9 for the version and blank, 3 for a status code, 4
  // for the closing blank line. The size test has to come before the compare at size() - 4, which
  // would wrap round on a shorter head.
  if (head.compare(0, 9, "HTTP/1.1 ") != 0 || head.size() < 16 ||
      head.compare(head.size() - 4, 4, "\r\n\r\n") != 0 ||
      head.find("\r\n\r\n") != head.size() - 4) {
    fail("a head that is not one response's", head);
  }
  std::string text;
  std::size_t at = 0;
  // The head is known to end in CRLF here, so find always succeeds. The last turn adds an empty
  // line, which parts the head from the body in the text.
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos)
      fail("a bare line end in a head", head);
    // A Date that differed between the two runs would make equal transcripts compare unequal.
    if (line.compare(0, 6, "Date: ") != 0) text += line + "\n";
    at = end + 2;
  }
  if (action.kind == Action::Kind::kWrite) {
    const std::string length = "Content-Length: " + std::to_string(action.answer.Size()) + "\r\n";
    if (head.find(length) == std::string::npos) fail("a length that is not the body's", head);
    // A bodyless write must still announce the answer's full size; only its bytes stay out of the
    // text.
    if (!action.bodyless) text.append(action.answer.Data(), action.answer.Size());
  }
  return text;
}

// Everything the connection does with `data` cut at `cuts`.
std::string transcript(const Limits& limits, const uint8_t* data, std::size_t size,
                       const std::vector<std::size_t>& cuts) {
  Connection connection(limits, judge, Clock::time_point(), false);
  std::string out;
  bool closed = false;
  // Plays the server's part without delay: each write completes and each call is answered at once.
  // What the connection asks for in return joins the end of the queue, behind the actions already
  // waiting.
  const auto run = [&](Actions actions) {
    while (!actions.empty()) {
      Action action = std::move(actions.front());
      actions.erase(actions.begin());
      if (closed) fail("an action after the close", "");
      Actions next;
      switch (action.kind) {
        case Action::Kind::kInterim:
          out += "interim " + checked(action);
          break;
        case Action::Kind::kWrite:
          out += "write " + checked(action);
          connection.Written(Clock::time_point(), next);
          break;
        case Action::Kind::kCall: {
          out += "call " + action.request.method + " " + action.request.target + " " +
                 std::to_string(action.request.body.size()) + "\n";
          Answer answer;
          // The request's body is echoed, so a body put together wrongly shows in the write that
          // follows, though the call's own line records only its size.
          answer.body = action.request.body;
          connection.Answered(std::move(answer), Clock::time_point(), next);
          break;
        }
        case Action::Kind::kClose:
          out += action.linger ? "close after an answer\n" : "close\n";
          closed = true;
          break;
      }
      actions.insert(actions.end(), next.begin(), next.end());
    }
  };
  std::size_t from = 0;
  // There is one piece more than there are cuts: cuts 3 and 8 of 10 bytes give 0-3, 3-8 and 8-10,
  // and no cuts give the whole input. Pieces are still handed over after a close, to check that
  // they cause no action.
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : size;
    Actions actions;
    const std::size_t before = out.size();
    connection.Received(reinterpret_cast<const char*>(data) + from, to - from, Clock::time_point(),
                        actions);
    if (closed && !actions.empty()) fail("bytes read after the close", out.substr(before));
    run(std::move(actions));
    from = to;
  }
  Actions actions;
  connection.Ended(Clock::time_point(), actions);
  run(std::move(actions));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the cuts; small limits let the bounds be reached.
  const unsigned seed = data[0];
  ++data;
  --size;
  Limits limits;
  limits.maxTarget = 64;
  limits.maxHeaderBlock = 256;
  limits.maxHeaders = 8;
  limits.maxBody = 128;
  limits.maxParameters = 4;
  const std::string whole = transcript(limits, data, size, {});
  std::vector<std::size_t> cuts;
  const std::size_t step = 1 + seed % 7;
  // The gaps vary with the position: seed 9 gives step 3, a first cut at 3, then 3 + 27 % 5 = 5
  // further on at 8, then 13. Cuts rise strictly and stay below size, so no piece is empty.
  for (std::size_t at = step; at < size; at += step + (at * seed) % 5)
    cuts.push_back(at);
  const std::string split = transcript(limits, data, size, cuts);
  if (whole != split) fail("a split changed what was done", whole + "\n---\n" + split);
  return 0;
}
