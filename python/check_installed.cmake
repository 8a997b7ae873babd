# SPDX-License-Identifier: BSD-3-Clause
# Installs the build into PREFIX and imports the module from there alone:
# it must find the installed libraries through its RUNPATH.
#   cmake -DBUILD=... -DPREFIX=... -DMODULE_DIR=... -DPYTHON=... -P check_installed.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${PREFIX} failed")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH "PYTHONPATH=${PREFIX}/${MODULE_DIR}"
    "${PYTHON}" -c "import numpy, uvdenoise
frame = numpy.full((6, 4), 128, numpy.uint8)
assert (uvdenoise.denoise(frame, filter='mean3') == frame).all()
print(uvdenoise.__file__)"
  WORKING_DIRECTORY "${PREFIX}"  # not the build folder, whose module python would find first
  OUTPUT_VARIABLE where OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${PREFIX}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed module does not import")
endif()
if(NOT where MATCHES "^${PREFIX}/")
  message(FATAL_ERROR "imported ${where}, not the installed module")
endif()
message(STATUS "installed module imported: ${where}")
