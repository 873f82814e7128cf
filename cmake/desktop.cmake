# velmo on a Linux desktop: a desktop entry, so that a file manager's "Open
# with" and xdg-open offer it for PNG pictures (desktop/velmo.desktop), its
# icons in the hicolor theme, drawn by the build from the project's test
# card (tools/make_icons.cpp), and its AppStream metainfo. Installed with the
# viewer; Debian's desktop-file-utils and hicolor-icon-theme refresh their
# caches through their own triggers, so the package needs no script of ours.
#
# The AppStream id is the project's for good: software centres and
# distributions track the application by it. The desktop entry keeps the
# short name velmo.desktop, which is the command's, as the metainfo's
# launchable says.
set(VELMO_APP_ID io.github.velmo.velmo)

add_executable(make_icons tools/make_icons.cpp tools/test_card.cpp)
target_include_directories(make_icons PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(make_icons PRIVATE PNG::PNG)
set(VELMO_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(VELMO_ICON_SIZES 16 32 48 64 128 256)
set(VELMO_ICONS "")
foreach(size ${VELMO_ICON_SIZES})
  list(APPEND VELMO_ICONS ${VELMO_ICON_DIR}/hicolor/${size}x${size}/apps/velmo.png)
endforeach()
set(VELMO_WINDOWS_ICON ${VELMO_ICON_DIR}/velmo.ico)
add_custom_command(OUTPUT ${VELMO_ICONS} ${VELMO_WINDOWS_ICON}
  COMMAND make_icons ${VELMO_ICON_DIR}
  DEPENDS make_icons
  COMMENT "Drawing the icons")

# The release: docs/changelog's latest entry (its version is checked
# against project() in packaging.cmake) and the date of its trailer line.
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/changelog VELMO_CHANGELOG_TRAILER
  REGEX "^ -- " LIMIT_COUNT 1)
if(NOT VELMO_CHANGELOG_TRAILER MATCHES ", ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "docs/changelog's latest entry has no trailer line with a date: "
    "\"${VELMO_CHANGELOG_TRAILER}\"")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
if(month LESS 0)
  message(FATAL_ERROR "docs/changelog's latest date has no month: \"${VELMO_CHANGELOG_TRAILER}\"")
endif()
math(EXPR month "${month} + 1")
string(LENGTH "${month}" digits)
if(digits EQUAL 1)
  set(month 0${month})
endif()
string(LENGTH "${day}" digits)
if(digits EQUAL 1)
  set(day 0${day})
endif()
set(VELMO_RELEASE_DATE ${year}-${month}-${day})

set(VELMO_DESKTOP_DIR ${PROJECT_BINARY_DIR}/desktop)
set(VELMO_DESKTOP_ENTRY ${PROJECT_SOURCE_DIR}/desktop/velmo.desktop)
set(VELMO_METAINFO ${VELMO_DESKTOP_DIR}/${VELMO_APP_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/desktop/metainfo.xml.in ${VELMO_METAINFO} @ONLY)

# What the install takes beyond the viewer (tools/install-build.sh builds
# it), and the icon the Windows builds put in velmo.exe.
add_custom_target(desktop_files ALL DEPENDS ${VELMO_ICONS} ${VELMO_WINDOWS_ICON})

install(FILES ${VELMO_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${VELMO_ICON_SIZES})
  install(FILES ${VELMO_ICON_DIR}/hicolor/${size}x${size}/apps/velmo.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${VELMO_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
