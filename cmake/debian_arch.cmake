# The Debian architecture of the build's target, from dpkg-architecture
# (dpkg-dev): it labels the packages and picks the hardening flags, so every
# configure needs it. Sets KELP_DEB_HOST_ARCH.
find_program(KELP_DPKG_ARCHITECTURE dpkg-architecture)
if(NOT KELP_DPKG_ARCHITECTURE)
  message(FATAL_ERROR "dpkg-architecture not found: install dpkg-dev")
endif()

# dpkg's own notion of the machine would label a 32-bit build amd64: the
# compiler's multiarch triplet names the target instead.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(kelp_arch_query -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH)
else()
  set(kelp_arch_query -qDEB_HOST_ARCH)
endif()
# Its standard error is kept apart and shown only when it fails: for i386 it
# warns that dpkg's default triplet is i686-linux-gnu, which is harmless.
execute_process(
  COMMAND ${KELP_DPKG_ARCHITECTURE} ${kelp_arch_query}
  OUTPUT_VARIABLE KELP_DEB_HOST_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE kelp_arch_error ERROR_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE kelp_arch_result)
if(NOT kelp_arch_result EQUAL 0 OR KELP_DEB_HOST_ARCH STREQUAL "")
  list(JOIN kelp_arch_query " " kelp_arch_query_text)
  message(FATAL_ERROR "${KELP_DPKG_ARCHITECTURE} ${kelp_arch_query_text} failed "
                      "(${kelp_arch_result}): ${kelp_arch_error}")
endif()
