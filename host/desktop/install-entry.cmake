# Run by `cmake --install`: writes the desktop entry with the path of the
# program as installed, so that the menu starts it also from a prefix whose
# bin folder is not on the PATH (~/.local before the next login). The
# prefix is known only now: `cmake --install --prefix` may change it.
#
# Set before this script runs: TARNEL_DESKTOP_TEMPLATE, TARNEL_APP_ID,
# TARNEL_BINDIR and TARNEL_DATADIR (the last two as GNUInstallDirs gives
# them, relative to the prefix or absolute).

foreach(dir TARNEL_BINDIR TARNEL_DATADIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(program "${TARNEL_BINDIR}/tarnel")
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "the desktop entry cannot name a program whose path holds a line break or a tab: ${program}")
endif()

# TryExec is a plain string value: only the backslash is escaped.
string(REPLACE "\\" "\\\\" TARNEL_TRY_EXEC "${program}")

# Exec is a command line: a path of ordinary characters stands as it is;
# any other goes in double quotes, where `"`, `` ` ``, `$` and `\` take a
# backslash, and then, as in every string value, each backslash is doubled.
# A `%` is doubled in either form, since it would start a field code.
if(program MATCHES "^[A-Za-z0-9_./+,:@=-]+$")
  set(TARNEL_EXEC "${program}")
else()
  set(quoted "${program}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(TARNEL_EXEC "\"${quoted}\"")
endif()
string(REPLACE "%" "%%" TARNEL_EXEC "${TARNEL_EXEC}")

set(entry "$ENV{DESTDIR}${TARNEL_DATADIR}/applications/${TARNEL_APP_ID}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${TARNEL_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
