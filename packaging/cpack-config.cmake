# Read by cpack as it makes a package: the Debian package refuses to come out
# without its Depends line or without the distribution's hardening flags.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(TRICRUNCH_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT TRICRUNCH_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "The package's Depends line comes from dpkg-shlibdeps: install dpkg-dev "
                        "(setup/install-deps --package), configure the build again and build it")
  endif()
  if(NOT CPACK_TRICRUNCH_HARDENED)
    message(FATAL_ERROR "This build lacks the hardening flags of dpkg-buildflags (a Debug, sanitizer "
                        "or fuzzing build, -DTRICRUNCH_HARDENING=OFF, or dpkg-dev installed after it "
                        "was configured): configure a release build again and build it")
  endif()
endif()
