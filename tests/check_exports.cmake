# SPDX-License-Identifier: BSD-3-Clause
# Compares the defined dynamic symbols of LIBRARY with the functions declared
# in HEADER on lines that start with the export macro API ("API type name(").
file(STRINGS "${HEADER}" lines REGEX "^${API} [^(]*[ *][a-z0-9_]+\\(")
set(expected "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^${API} [^(]*[ *]([a-z0-9_]+)\\(.*" "\\1" name "${line}")
  list(APPEND expected ${name})
endforeach()
list(SORT expected)
if(NOT expected)
  message(FATAL_ERROR "no entries found in ${HEADER}")
endif()
# COUNT pins a library whose set of entries is fixed.
list(LENGTH expected declared)
if(DEFINED COUNT AND NOT declared EQUAL COUNT)
  message(FATAL_ERROR "${HEADER} declares ${declared} functions, not ${COUNT}: ${expected}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" rows "${out}")
set(exported "")
foreach(row IN LISTS rows)
  if(row MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)

if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports differ\n  expected: ${expected}\n  exported: ${exported}")
endif()
message(STATUS "exported exactly: ${exported}")
