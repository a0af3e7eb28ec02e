// gzip for the server's answers: whether a request admits it, and the
// compression itself. A list of 10000 tasks is about 850 KB of JSON, most of
// it member names and digits repeated row after row, so gzip cuts it to a
// few tens of KB.
#ifndef KELP_PLATFORM_SERVER_ROUTES_COMPRESS_H_
#define KELP_PLATFORM_SERVER_ROUTES_COMPRESS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kelp_webd {

// The zlib level of every compressed answer: the cheapest one. At 10000
// tasks level 1 costs about 0.6 % of the module's call and level 6 more than
// twice that, for an answer only 7 % smaller (docs/bench-web.md).
constexpr int kGzipLevel = 1;

// Answers shorter than this go out as they are: they fit in one TCP segment
// with their headers, so compressing them saves no packet.
constexpr std::size_t kGzipMinimumSize = 1024;

// Whether an Accept-Encoding field value (several fields joined by commas)
// admits gzip: "gzip" or its alias "x-gzip" listed with a weight above 0,
// or, when neither is listed, "*" with a weight above 0. Codings and the
// "q" are matched in any case; an element whose weight is malformed admits
// nothing. An absent field is the caller's to treat as no gzip.
bool AcceptsGzip(std::string_view acceptEncoding);

// Replaces `out` with `input` compressed as one gzip member at `level`.
// False, with `out` empty, when zlib or an allocation fails.
bool Gzip(std::string_view input, int level, std::string& out);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_COMPRESS_H_
