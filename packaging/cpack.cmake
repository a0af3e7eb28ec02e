# Two Debian packages, one per install component, for the word size of the
# build: `module` (the plug-in) and `host` (the stand-ins of the appliance's
# host). Built with `cpack --config <build>/CPackConfig.cmake`.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL module host)
set(CPACK_PACKAGING_INSTALL_PREFIX ${KELP_PACKAGE_PREFIX})
# The version is project(VERSION) alone, with no Debian revision: the project
# is its own packaging (a native package).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_KELP_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_notes.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# CPack asks dpkg for the machine's architecture, which labels a 32-bit build
# amd64; the label is the build's own target (cmake/debian_arch.cmake).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KELP_DEB_HOST_ARCH})

# Dependencies come from dpkg-shlibdeps. No Debian package provides the host
# library, so it is looked up in the build tree and left out of the result;
# the module states its need of a host through a virtual package instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_target_property(kelp_host_library_dir webapi-VOX5 LIBRARY_OUTPUT_DIRECTORY)
if(NOT kelp_host_library_dir)
  get_target_property(kelp_host_library_dir webapi-VOX5 BINARY_DIR)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${kelp_host_library_dir})

# kelp-webapi-host-1: "a host of the first generation of the module contract
# is installed": libwebapi-VOX5 with KELP::APIResponse, and a program that
# loads the modules from the plug-in folder. The stand-in provides it; so can
# an appliance's own host package.
set(KELP_HOST_VIRTUAL_PACKAGE kelp-webapi-host-1)

set(CPACK_DEBIAN_MODULE_PACKAGE_NAME ${KELP_MODULE_PACKAGE})
set(CPACK_DEBIAN_MODULE_PACKAGE_DEPENDS ${KELP_HOST_VIRTUAL_PACKAGE})
set(CPACK_DEBIAN_MODULE_DESCRIPTION "process list module of the appliance's web-API host
KELP.Core.System.Process.so answers API KELP.Core.System.Process version 1,
method list: every thread of every process from /proc, with its state,
command name, share of the machine's CPU time over one second and its
resident and shared memory, busiest first.
.
A host loads it from the plug-in folder
${CPACK_PACKAGING_INSTALL_PREFIX}/${KELP_MODULE_DIR}.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME ${KELP_HOST_PACKAGE})
set(CPACK_DEBIAN_HOST_PACKAGE_PROVIDES ${KELP_HOST_VIRTUAL_PACKAGE})
# The maintainer scripts make the service's user (adduser) and its token, and
# tell systemd of the unit; a purge removes the token.
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS adduser)
# Without a module the service has nothing to serve; apt installs it unless
# told --no-install-recommends (an appliance's own module set, say).
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS ${KELP_MODULE_PACKAGE})
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm
    ${CMAKE_CURRENT_LIST_DIR}/conffiles ${CMAKE_BINARY_DIR}/packaging/triggers)
set(CPACK_DEBIAN_HOST_DESCRIPTION "stand-in of the appliance's web-API host
The host library libwebapi-VOX5 (KELP::APIResponse) that web-API modules
link against; kelp-host, which loads a module, routes one call to it and
prints the answer; and kelp-webd, which serves the modules' calls over HTTP
with an access token, beside a page that shows the process list, and its
systemd unit kelp-webd.service (installed disabled).
.
For development and test machines; an appliance ships its own host.")

include(CPack)
