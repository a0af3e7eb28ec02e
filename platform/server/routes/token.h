// The access token that every /api call must present.
#ifndef KELP_PLATFORM_SERVER_ROUTES_TOKEN_H_
#define KELP_PLATFORM_SERVER_ROUTES_TOKEN_H_

#include <string>

namespace kelp_webd {

// A token accepted from a file has at least this many characters: 32 hex
// digits carry 128 bits, 32 base64url characters more.
constexpr std::size_t kMinTokenChars = 32;
// And at most this many, so that it fits any header limit with room to spare.
constexpr std::size_t kMaxTokenChars = 256;

// A fresh token: 256 bits from the kernel's random source, as 64 lowercase hex
// digits. False, with `error` set, when the kernel gives none.
bool MakeToken(std::string& token, std::string& error);

// Reads a token from `path`: its only line, hex or base64url characters
// ([0-9A-Za-z_-]), kMinTokenChars to kMaxTokenChars of them, one trailing
// newline allowed, in a file that neither group nor others may read, write or
// execute (as ssh demands of a key). False, with `error` saying why, for
// anything else.
bool ReadTokenFile(const std::string& path, std::string& token, std::string& error);

// True when `header` (an Authorization header's value, null when absent) is
// "Bearer " followed by exactly `token`. The comparison takes the same time
// wherever the first difference lies.
bool BearerMatches(const char* header, const std::string& token);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_TOKEN_H_
