# The copy of a document that the packages install: a link to a file of the
# repository that is not installed beside it becomes its text, so that every
# link of an installed document leads somewhere.
#   cmake -DIN=FILE -DOUT=FILE -DROOT=DIR -DINSTALLED="README.md;docs/mqtt.md;..." -P installed-doc.cmake
# IN and every INSTALLED path are relative to ROOT, the top folder of the
# repository, and are installed at the same paths under the documentation folder.
cmake_minimum_required(VERSION 3.20)
file(READ "${ROOT}/${IN}" text)
get_filename_component(folder "${ROOT}/${IN}" DIRECTORY)
string(REGEX MATCHALL "\\[[^]\n]*\\]\\([^)\n]*\\)" links "${text}")
list(REMOVE_DUPLICATES links)
foreach(link IN LISTS links)
  string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)]*)\\)$" "\\1" caption "${link}")
  string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)]*)\\)$" "\\2" target "${link}")
  if(target MATCHES "^[a-z]+:" OR target MATCHES "^#" OR target STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "#.*$" "" file "${target}")
  get_filename_component(absolute "${folder}/${file}" ABSOLUTE)
  file(RELATIVE_PATH relative "${ROOT}" "${absolute}")
  if(NOT relative IN_LIST INSTALLED)
    string(REPLACE "${link}" "${caption}" text "${text}")
  endif()
endforeach()
file(WRITE "${OUT}" "${text}")
