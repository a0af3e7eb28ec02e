/*
 * Turns a query string or form body into the three values that name a call. ParseForm cuts the
 * text at '&' and '=' and has DecodeComponent decode each piece; ReadCall then works on the
 * decoded list alone, so names that were encoded differently still compare equal. Cutting comes
 * before decoding, so an encoded '&' or '=' stays part of its name or value.
 */
#include "platform/server/routes/call_params.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "call.h"
#include "kelp/webapi.h"

namespace kelp_webd {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool DecodeComponent(const char* begin, const char* end, bool plusIsBlank, std::string& out) {
  out.clear();
  for (const char* p = begin; p < end; ++p) {
    if (*p == '+' && plusIsBlank) {
      out += ' ';
    } else if (*p == '%') {
      // The '%' and its two digits take three bytes; this check keeps p[1] and p[2] inside the
      // component.
      if (end - p < 3) return false;
      const int high = hexValue(p[1]);
      const int low = hexValue(p[2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      p += 2;
    } else {
      out += *p;
    }
  }
  return true;
}

bool ParseForm(const std::string& text, Params& params) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // p == end is let in for empty text or a trailing '&': that empty pair is skipped, and pairEnd +
  // 1 then ends the loop.
  while (p <= end) {
    const char* pairEnd =
        static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
    if (pairEnd == nullptr) pairEnd = end;
    if (pairEnd > p) {
      const char* equals =
          static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(pairEnd - p)));
      const char* nameEnd = equals != nullptr ? equals : pairEnd;
      std::string name;
      std::string value;
      if (!DecodeComponent(p, nameEnd, true, name)) return false;
      // Only the first '=' cuts a pair, so "a=b=c" gives a the value "b=c".
      if (equals != nullptr && !DecodeComponent(equals + 1, pairEnd, true, value)) return false;
      params.emplace_back(std::move(name), std::move(value));
    }
    p = pairEnd + 1;
  }
  return true;
}

int ReadCall(const Params& params, Call& call) {
  // A name given twice, whichever, leaves open which value was meant.
  std::vector<const std::string*> names;
  names.reserve(params.size());
  for (const auto& param : params)
    names.push_back(&param.first);
  // Sorting pointers brings equal names side by side without copying the strings or disturbing the
  // order of params.
  std::sort(names.begin(), names.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (*names[i] == *names[i - 1]) return KELP::kErrorMalformedParameter;
  }
  const std::string* found[3] = {nullptr, nullptr, nullptr};
  static const char* const kNames[3] = {"api", "version", "method"};
  for (const auto& [name, value] : params) {
    for (int i = 0; i < 3; ++i) {
      if (name == kNames[i]) found[i] = &value;
    }
  }
  for (const std::string* value : found) {
    if (value == nullptr) return KELP::kErrorMissingParameter;
  }
  if (!kelp_call::ParseVersion(*found[1], call.version)) return KELP::kErrorMalformedParameter;
  call.api = *found[0];
  call.method = *found[2];
  return 0;
}

}  // namespace kelp_webd
