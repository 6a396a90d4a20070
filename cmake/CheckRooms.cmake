cmake_minimum_required(VERSION 3.25)
# Fails the build when a room includes a header of a room that is not below it,
# or when a room that must stay free of Qt includes a Qt header. Run at build
# time by the check_rooms target (cmake -P), with SOURCE_DIR set.
#
# The rooms, from the ground up, and what each may include besides itself:
#   platform (with platform/calendar   nothing
#   and platform/updater)
#   json                               platform
#   database                           platform json
#   service                            platform json
#   corvaneHelper                      platform json database service
#   corvaneFrontEnd                    platform json database service
#   CorvaneRestarter                   platform
#   tools/rtm-sim                      platform json
# tests/ and bench/ may include anything, and so may the test helpers in
# tools/rtm-sim/testing/.
set(allowed_platform "platform")
set(allowed_json "platform;json")
set(allowed_database "platform;json;database")
set(allowed_service "platform;json;service")
set(allowed_corvaneHelper "platform;json;database;service;corvaneHelper")
set(allowed_corvaneFrontEnd "platform;json;database;service;corvaneFrontEnd")
set(allowed_CorvaneRestarter "platform;CorvaneRestarter")
set(allowed_tools "platform;json;tools")
# Where Qt may appear: the Qt and D-Bus stand-ins, the programs' entry points
# and the panel. Everything else is plain C++.
set(qt_free_rooms "json;database;service;corvaneHelper;CorvaneRestarter;tools")
set(qt_files_regex "^platform/(Qt|DBus)[A-Za-z]*\\.(h|cpp)$|/main\\.cpp$|^platform/calendar/")

set(problems "")
foreach(room platform json database service corvaneHelper corvaneFrontEnd CorvaneRestarter tools)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${room}/*.h ${SOURCE_DIR}/${room}/*.cpp)
  list(FILTER files EXCLUDE REGEX "^tools/[^/]+/testing/")
  foreach(file IN LISTS files)
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      if(line MATCHES "#[ \t]*include[ \t]*\"([A-Za-z_-]+)/")
        set(target_room ${CMAKE_MATCH_1})
        if(NOT target_room IN_LIST allowed_${room})
          string(APPEND problems "  ${file}: ${room}/ may not include ${target_room}/ (${line})\n")
        endif()
      endif()
      if(room IN_LIST qt_free_rooms AND line MATCHES "#[ \t]*include[ \t]*<Q[A-Za-z]*>"
         AND NOT file MATCHES "${qt_files_regex}")
        string(APPEND problems "  ${file}: ${room}/ stays free of Qt (${line})\n")
      endif()
    endforeach()
  endforeach()
endforeach()
# platform/ itself: only the Qt and D-Bus stand-ins directly in platform/ may
# use Qt; platform/calendar/ and platform/updater/ stay plain C++.
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp)
foreach(file IN LISTS files)
  if(NOT file MATCHES "^platform/(Qt|DBus)[A-Za-z]*\\.(h|cpp)$")
    file(STRINGS ${SOURCE_DIR}/${file} qt_includes REGEX "#[ \t]*include[ \t]*<Q[A-Za-z]*>")
    if(qt_includes)
      string(APPEND problems "  ${file}: only platform/Qt* and platform/DBus* may use Qt\n")
    endif()
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes that break the rooms' order:\n${problems}")
endif()
