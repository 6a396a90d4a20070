# What `cmake --install build --prefix PREFIX` lays out, and what the Debian
# package and the tarball carry. The programs find each other under these
# same paths (platform/InstallLocations.cpp): keep the two in step.
#
#   bin/corvane                              the settings panel
#   libexec/corvane/corvaneHelper            the agent
#   libexec/corvane/CorvaneRestarter         the restarter
#   share/corvane/Info.plist                 the installation's version ("CFBundleVersion")
#   share/corvane/corvane.png                the image of the agent's alerts
#   share/applications/corvane.desktop       the panel in the application menu
#   share/icons/hicolor/*/apps/corvane.*     its icon
#   share/man/man1/corvane.1.gz              the panel's manual page
#   share/doc/corvane/                       copyright and changelog
#
# The system-wide prefix the programs look in is CMAKE_INSTALL_PREFIX at
# configure time; the user's is always ~/.local. Tests, benchmarks, rtm-sim
# and qvjson are not installed.

set(CORVANE_PACKAGE_MAINTAINER "corvane developers <maintainers@corvane.example.org>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")

set(generated ${CMAKE_BINARY_DIR}/share)
configure_file(${CMAKE_SOURCE_DIR}/data/Info.plist.in ${generated}/corvane/Info.plist @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/man/corvane.1 ${generated}/man/corvane.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/debian/changelog.in ${generated}/doc/changelog @ONLY)

# Manual pages and the changelog go compressed, without a time stamp, as
# Debian wants them.
set(compressed "")
foreach(file man/corvane.1 doc/changelog)
  add_custom_command(OUTPUT ${generated}/${file}.gz
    COMMAND gzip -9 -n -c ${generated}/${file} > ${generated}/${file}.gz
    DEPENDS ${generated}/${file}
    VERBATIM)
  list(APPEND compressed ${generated}/${file}.gz)
endforeach()
add_custom_target(corvane_install_data ALL DEPENDS ${compressed})

# Everything the install rules need built, and nothing else (the packages
# are built from it alone, with CMAKE_SKIP_INSTALL_ALL_DEPENDENCY).
add_custom_target(corvane_installable DEPENDS corvaneHelper CorvaneRestarter corvane_install_data)

install(TARGETS corvaneHelper CorvaneRestarter RUNTIME DESTINATION libexec/corvane)
# The panel is built in corvaneFrontEnd/ once it is there.
if(TARGET corvane)
  add_dependencies(corvane_installable corvane)
  install(TARGETS corvane RUNTIME DESTINATION bin)
  install(FILES ${generated}/man/corvane.1.gz DESTINATION share/man/man1)
endif()
install(FILES ${generated}/corvane/Info.plist DESTINATION share/corvane)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/hicolor/128x128/apps/corvane.png
        DESTINATION share/corvane)
# TryExec keeps the entry out of menus while bin/corvane is missing.
install(FILES ${CMAKE_SOURCE_DIR}/data/corvane.desktop DESTINATION share/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/icons/hicolor/ DESTINATION share/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/corvane.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/data/debian/copyright ${generated}/doc/changelog.gz
        DESTINATION share/doc/corvane)
