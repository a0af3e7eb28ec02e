# Code generation choices of one target architecture that the module's
# contract depends on.
#
# arm64: GCC calls out-of-line atomics helpers from libgcc by default, which
# pick LSE or exclusive-pair instructions at load time through a constructor
# (init_have_lse_atomics) linked into every object that uses an atomic. The
# module promises to run no code when loaded, so its atomics are inline
# exclusive pairs (ARMv8.0, the Debian baseline) and the helpers stay out.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  add_compile_options(-mno-outline-atomics)
endif()

# armhf: GCC notes at every call that passes certain structures that their
# passing changed in GCC 7.1; everything here is built by one compiler, so
# the notes say nothing and would bury the build's output.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  add_compile_options(-Wno-psabi)
endif()
