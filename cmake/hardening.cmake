# Debian's hardening flags for every target, when KELP_HARDEN is on (all but
# the sanitizer and fuzz builds, whose instrumentation wants the plain calls).
#
# The flags are what dpkg-buildflags adds for KELP_DEB_HOST_ARCH with every
# hardening feature on over the same query with all of them off: the fortify
# define, the strong stack protector, the format checks, RELRO and immediate
# binding. Its PIE feature is the compiler's default; CMake asks for it
# explicitly below. Debian 12's dpkg-buildflags has no stack clash and no
# branch protection feature, so those are added here unless a later one gives
# them: stack clash probes on every architecture; -fcf-protection (CET's
# shadow stack and indirect branch tracking) on amd64 only, since Linux
# enforces user-space shadow stacks on 64-bit x86 alone; and on arm64
# -mbranch-protection=standard, return addresses signed with pointer
# authentication (PAC) and BTI landing pads. The BTI pads are enforced only
# when every object linked carries the GNU property note, which Debian 12's
# glibc start files do not, so the linked files have no note; the PAC
# signatures work without one. armhf has neither feature.
option(KELP_HARDEN "Build with Debian's hardening flags" ON)
if(NOT KELP_HARDEN)
  return()
endif()

find_program(KELP_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KELP_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags not found: install dpkg-dev")
endif()

# Sets `out` to the list of flags in `name` with the hardening features set to
# `features` ("+all" or "-all").
function(kelp_buildflags name features out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${KELP_DEB_HOST_ARCH}
            DEB_BUILD_MAINT_OPTIONS=hardening=${features} ${KELP_DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (${result}): ${error}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# Sets `out` to the flags of `name` that the hardening features add.
function(kelp_hardening_flags name out)
  kelp_buildflags(${name} +all with)
  kelp_buildflags(${name} -all without)
  if(without)
    list(REMOVE_ITEM with ${without})
  endif()
  set(${out} ${with} PARENT_SCOPE)
endfunction()

kelp_hardening_flags(CPPFLAGS kelp_cpp_flags)
kelp_hardening_flags(CXXFLAGS kelp_cxx_flags)
kelp_hardening_flags(LDFLAGS kelp_ld_flags)
if(KELP_DEB_HOST_ARCH MATCHES "^(amd64|i386|armhf|arm64)$")
  list(APPEND kelp_cxx_flags -fstack-clash-protection)
endif()
if(KELP_DEB_HOST_ARCH STREQUAL "amd64")
  list(APPEND kelp_cxx_flags -fcf-protection)
endif()
if(KELP_DEB_HOST_ARCH STREQUAL "arm64")
  list(APPEND kelp_cxx_flags -mbranch-protection=standard)
endif()
list(REMOVE_DUPLICATES kelp_cxx_flags)

# _FORTIFY_SOURCE checks need the optimiser (glibc warns, and -Werror fails,
# without it): they apply to the optimised configurations only.
set(kelp_fortify "")
foreach(flag IN LISTS kelp_cpp_flags)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    list(APPEND kelp_fortify ${flag})
    list(REMOVE_ITEM kelp_cpp_flags ${flag})
  endif()
endforeach()
add_compile_options(${kelp_cpp_flags} ${kelp_cxx_flags}
                    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${kelp_fortify}>")
add_link_options(${kelp_ld_flags})

# Programs are position-independent executables: -fPIE and -pie, not only the
# compiler's default.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

string(JOIN " " kelp_shown_flags ${kelp_cpp_flags} ${kelp_fortify} ${kelp_cxx_flags})
string(JOIN " " kelp_shown_ld ${kelp_ld_flags})
message(STATUS "Hardening for ${KELP_DEB_HOST_ARCH}: ${kelp_shown_flags}; linker ${kelp_shown_ld}; PIE")
