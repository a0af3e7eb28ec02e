# Where `cmake --install` and the packages put things, relative to the prefix.
include(GNUInstallDirs)

# GNUInstallDirs gives a plain "lib" whenever a toolchain file sets
# CMAKE_SYSTEM_NAME (and whenever the prefix is not /usr), so the multiarch
# folder is built from the compiler's own library architecture: a 32-bit
# build lands in lib/i386-linux-gnu beside the native one.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(kelp_multiarch_libdir "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(kelp_multiarch_libdir "${CMAKE_INSTALL_LIBDIR}")
endif()

# The host library is private to the host programs and the modules they load:
# no Debian package provides it and no other program links it, so it stays
# out of the linker's search path and the programs find it through RUNPATH.
set(KELP_HOST_LIBDIR "${kelp_multiarch_libdir}/kelp" CACHE STRING
    "Folder of libwebapi-VOX5, relative to the install prefix")
# The plug-in folder that a host loads modules from.
set(KELP_MODULE_DIR "${KELP_HOST_LIBDIR}/webapi" CACHE STRING
    "Folder of the web-API modules, relative to the install prefix")

# The RUNPATH of an installed host program: the library folder relative to the
# program's own, so that the same tree works under /usr, under another prefix
# and unpacked anywhere.
file(RELATIVE_PATH kelp_bindir_to_host_libdir "/${CMAKE_INSTALL_BINDIR}" "/${KELP_HOST_LIBDIR}")
set(KELP_HOST_INSTALL_RPATH "$ORIGIN/${kelp_bindir_to_host_libdir}")

# The Debian packages of the two install components, the prefix they install
# under, and who maintains them.
set(KELP_PACKAGE_PREFIX /usr)
set(KELP_MODULE_PACKAGE kelp-process-module)
set(KELP_HOST_PACKAGE kelp-webapi-host)
set(KELP_PACKAGE_MAINTAINER "KELP developers <dev@kelp.example>" CACHE STRING
    "Maintainer field of the packages and their changelog")
