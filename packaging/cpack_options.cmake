# Read by cpack for every generator.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_KQ_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian package is made from a build configured with "
                      "-DCMAKE_INSTALL_PREFIX=/usr; this one installs under ${CPACK_KQ_INSTALL_PREFIX}.")
endif()
