# Installs the build as a user or a package would and checks what the
# desktop finds there: the program, its menu entry (valid for
# desktop-file-validate, and starting the program where it was installed)
# and its icons in their sizes.
#
# Given: BUILD_DIR, WORK_DIR, APP_ID, VALIDATE (desktop-file-validate).

function(fail what)
  message(FATAL_ERROR "${case}: ${what}")
endfunction()

# The width and height in a PNG file's header.
function(png_size file out)
  file(READ "${file}" head LIMIT 24 HEX)
  string(SUBSTRING "${head}" 0 16 signature)
  if(NOT signature STREQUAL "89504e470d0a1a0a")
    set(${out} "not a PNG" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${head}" 32 8 w)
  string(SUBSTRING "${head}" 40 8 h)
  math(EXPR w "0x${w}")
  math(EXPR h "0x${h}")
  set(${out} "${w}x${h}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")

# Each case: a name, the prefix, the staging folder (DESTDIR, or none) and
# the Exec line the entry must carry.
set(cases "user" "package")
set(user_prefix "${WORK_DIR}/home/My Apps")
set(user_destdir "")
set(user_exec "Exec=\"${WORK_DIR}/home/My Apps/bin/tarnel\"")
set(package_prefix "/opt/tarnel")
set(package_destdir "${WORK_DIR}/stage")
set(package_exec "Exec=/opt/tarnel/bin/tarnel")

foreach(case IN LISTS cases)
  set(prefix "${${case}_prefix}")
  set(root "${${case}_destdir}${prefix}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${${case}_destdir}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
            --prefix "${prefix}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    fail("cmake --install failed (${status}): ${out}${err}")
  endif()

  set(entry "${root}/share/applications/${APP_ID}.desktop")
  foreach(file "${root}/bin/tarnel" "${entry}" "${root}/share/icons/hicolor/scalable/apps/${APP_ID}.svg")
    if(NOT EXISTS "${file}")
      fail("not installed: ${file}")
    endif()
  endforeach()
  foreach(size 32 64 128 256)
    set(icon "${root}/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png")
    if(NOT EXISTS "${icon}")
      fail("not installed: ${icon}")
    endif()
    png_size("${icon}" got)
    if(NOT got STREQUAL "${size}x${size}")
      fail("${icon} is ${got}, not ${size}x${size}")
    endif()
  endforeach()
  file(READ "${root}/share/icons/hicolor/scalable/apps/${APP_ID}.svg" svg)
  if(NOT svg MATCHES "^<svg ")
    fail("the scalable icon is not an SVG file")
  endif()

  # desktop-file-validate prints errors, warnings and hints alike; any of
  # them fails the test.
  execute_process(
    COMMAND "${VALIDATE}" "${entry}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    fail("desktop-file-validate ${status}: ${out}${err}")
  endif()

  file(STRINGS "${entry}" lines)
  foreach(want "${${case}_exec}" "TryExec=${prefix}/bin/tarnel" "Icon=${APP_ID}" "Name=Tarnel" "Type=Application")
    list(FIND lines "${want}" at)
    if(at EQUAL -1)
      fail("the entry lacks the line [${want}]:\n${lines}")
    endif()
  endforeach()
  message(STATUS "${case}: ${entry} valid")
endforeach()

# The desktop's own launcher, given the entry, starts the installed
# program: with no display to open, it fails with its start-up error.
execute_process(
  COMMAND env -u DISPLAY -u WAYLAND_DISPLAY gio launch "${user_prefix}/share/applications/${APP_ID}.desktop"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 30)
string(FIND "${err}" "error while running Tarnel by Brumhollow" found)
if(found EQUAL -1)
  set(case "launch")
  fail("the entry did not start the installed program (${status}): ${out}${err}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
