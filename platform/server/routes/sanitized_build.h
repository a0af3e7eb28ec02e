// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// allocators replace the C library's malloc and whose shadow memory changes
// what the process's size means. GCC says so by its own macros, clang
// through __has_feature.
#ifndef KELP_PLATFORM_SERVER_ROUTES_SANITIZED_BUILD_H_
#define KELP_PLATFORM_SERVER_ROUTES_SANITIZED_BUILD_H_

namespace kelp_webd {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_SANITIZED_BUILD_H_
