# 32-bit ARM (armhf: ARMv7, hard-float) cross build with Debian's cross
# compiler and the multiarch armhf libraries; tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(kelp_triplet arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
