# The packages `cpack` makes from the install rules (scripts/package.sh runs
# it): a Debian package for /usr and a tarball to unpack into ~/.local.
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "the corvane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sync of Remember The Milk tasks with a calendar store")
# Lines of at most 80 characters, as Debian's package tools show them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "corvane keeps the tasks of chosen Remember The Milk lists and the tasks of a"
  "local calendar store in step, both ways: every list gets a calendar, every"
  "task a calendar task with its tags, due date and completion, and what you add,"
  "complete, edit or delete in the calendar goes back to the service."
  "The calendar store is a vdir, as todoman and khal read it and vdirsyncer"
  "syncs it with CalDAV servers."
  "A background agent syncs on a timer and on request; the settings panel"
  "authorizes it, chooses the lists and the interval, and starts it at login.")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The tarball holds bin/, libexec/ and share/ at its top: tar -C ~/.local.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_FILE_NAME "corvane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The agent and the panel talk over the session bus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-dbus-session-bus | dbus-session-bus")
# The package's files go where the programs look for the system-wide
# installation: the prefix they were configured with (/usr for the package).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
     "  set(CPACK_PACKAGING_INSTALL_PREFIX \"${CMAKE_INSTALL_PREFIX}\")\n"
     "endif()\n")

include(CPack)
