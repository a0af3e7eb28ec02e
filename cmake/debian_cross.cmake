# The part of a Debian cross toolchain file that only the triplet changes
# (set kelp_triplet first): the triplet's compilers, its multiarch libraries,
# and qemu-user as the emulator that ctest and test discovery run the
# programs through.
set(CMAKE_C_COMPILER ${kelp_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${kelp_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${kelp_triplet})
# pkg-config must find the target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${kelp_triplet}/pkgconfig:/usr/share/pkgconfig")

# qemu-user looks up the program's loader and libraries under -L first. That
# is the machine's root, where multiarch keeps the target's whole C library
# (libc6:<arch>, which the -dev libraries bring): the loader and libc.so.6
# must come from one build of glibc, and the cross toolchain's copy in
# /usr/<triplet> is another (a mix crashes in dlopen). Programs linked
# against the cross copy run on the multiarch one as on a device.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  set(kelp_qemu qemu-arm)
else()
  set(kelp_qemu qemu-${CMAKE_SYSTEM_PROCESSOR})
endif()
find_program(KELP_QEMU_USER ${kelp_qemu})
if(KELP_QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELP_QEMU_USER} -L /)
endif()
