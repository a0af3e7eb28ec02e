// Handing the memory of a call back to the system once its answer is sent.
//
// A list call at 10000 tasks allocates some 20 MB in small blocks, in the
// malloc arena of whichever call thread made it. Freed, those blocks
// stay with their arena, so a burst of calls on many threads would leave
// the server holding many calls' memory it no longer uses. Few arenas and
// a trim after each call give it back.
#ifndef KELP_PLATFORM_SERVER_ROUTES_MEMORY_RETURN_H_
#define KELP_PLATFORM_SERVER_ROUTES_MEMORY_RETURN_H_

#include <memory>

namespace kelp_webd {

// Bounds the C library's malloc arenas for the whole process; called once,
// before the call threads start.
void LimitArenas();

// Holds `values` until the holder is freed, then frees them and trims every
// arena of what is free at its top and in whole free pages.
std::shared_ptr<const void> FreeAndTrim(std::shared_ptr<const void> values);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_MEMORY_RETURN_H_
