// The list call's answer in the Prometheus text exposition format 0.0.4:
// tasks by state and, per command name, threads, CPU share and memory.
//
// A series per thread would be too many for a monitoring system to keep, so
// tasks are grouped by command name, and the names themselves are bounded:
// the busiest `maxCommands` get a series each, every other name is merged
// into command="other".
#ifndef KELP_PLATFORM_SERVER_ROUTES_METRICS_H_
#define KELP_PLATFORM_SERVER_ROUTES_METRICS_H_

#include <cstddef>
#include <string>

#include <json/value.h>

#include "platform/server/http/limits.h"

namespace kelp_webd {

// The label value under which the names beyond the cut are merged.
constexpr char kOtherCommand[] = "other";

// One list call as the scrape saw it.
struct ListOutcome {
  bool success = false;               // the call answered success
  const Json::Value* data = nullptr;  // its payload when it did
  double seconds = 0;                 // its wall time
};

// The exposition of a scrape that memory ran out for: the failure alone, a
// constant, so that answering it needs no memory of its own.
extern const char kUnansweredExposition[];

// Appends `bytes` as the inside of a quoted label value: valid UTF-8
// sequences kept, each byte that begins none replaced by U+FFFD (the rule
// of the JSON writer), then backslash, quote and newline escaped.
void AppendLabelValue(std::string& out, const char* bytes, std::size_t size);

// The exposition of `outcome`. A failed call, or a payload without a
// well-formed "process" array (every element an object with string
// "command" and "status" and non-negative integer "cpu", "mem" and
// "mem_shared"), gives kelp_list_success 0 and the call's duration only:
// never part of a list.
//
// Names and state letters are grouped as they are sent: bytes that decode
// alike (each byte that begins no valid UTF-8 sequence as U+FFFD, as the
// JSON writer sends it) are one name, one series.
//
// With more than `maxCommands` names, the names ranked first by summed CPU
// share, then by largest resident size, then by their bytes keep their own
// series. The rest form command="other", and so does a real command named
// "other" wherever it ranks, so that the value names one series: its
// threads and CPU share are the sums, its resident and shared sizes the
// largest of its members, as for any name. kelp_command_names_dropped
// counts the names merged that way, a real "other" not included. With no
// more names than the bound, a real "other" is a name like any other.
std::string FormatMetrics(const ListOutcome& outcome, std::size_t maxCommands);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_METRICS_H_
