# The program's path as the Exec key of a desktop entry writes it, so that
# the launcher runs exactly that file wherever it is installed: "%" is
# doubled (a single one starts a field code), a path with any of the
# characters the entry's command line reserves is quoted in whole with
# '"', '`', '$' and '\' escaped inside the quotes, and then the value's
# own escapes apply (a backslash doubled once more; a newline, a tab or a
# carriage return written as \n, \t, \r).
#
# Run by the install step (cmake --install), and with `cmake -P` by the
# shipping tests:
#   cmake -D "path=/opt/my apps/bin/lumivare" -D out=FILE -P desktop_exec.cmake
# writes the value into FILE.

function(lumivare_desktop_exec path out)
  string(REPLACE "%" "%%" value "${path}")
  # The reserved characters. ";" is CMake's list separator and is looked
  # for on its own.
  set(quote FALSE)
  foreach(reserved IN ITEMS " " "\t" "\n" "\r" "\"" "'" "\\" ">" "<" "~" "|" "&" "$" "*" "?" "#" "(" ")" "`")
    string(FIND "${value}" "${reserved}" at)
    if(NOT at EQUAL -1)
      set(quote TRUE)
    endif()
  endforeach()
  string(FIND "${value}" ";" at)
  if(NOT at EQUAL -1)
    set(quote TRUE)
  endif()
  if(quote)
    # Inside the quotes (the backslash first, so that no escape is escaped again).
    string(REPLACE "\\" "\\\\" value "${value}")
    foreach(escaped IN ITEMS "\"" "`" "$")
      string(REPLACE "${escaped}" "\\${escaped}" value "${value}")
    endforeach()
    set(value "\"${value}\"")
    # The value's own escapes, of a string key.
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED path AND DEFINED out)
  lumivare_desktop_exec("${path}" value)
  file(WRITE "${out}" "${value}")
endif()
