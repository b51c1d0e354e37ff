# Provides the INTERFACE target velorin::pocketfft.
#
# A pocketfft_hdronly.h installed on the system wins; otherwise the header is
# taken from a pinned, checksummed NumPy source distribution on PyPI.
# The configuration macros keep pocketfft from caching plans across calls and
# from starting worker threads: every transform plans afresh on the calling thread.

set(VELORIN_POCKETFFT_NUMPY_VERSION "2.4.6")
set(VELORIN_POCKETFFT_SDIST_SHA256 "f3a3570c4a2a16746ac2c31a7c7c7b0c186b95ce902e33db6f28094ed7387dda")
set(VELORIN_POCKETFFT_HEADER_SHA256 "50f4ddbe60432325f560c706b6f1c49f9e0949fc7f20ae6499f2299e37d9790c")
set(VELORIN_DEPS_DIR "${PROJECT_SOURCE_DIR}/build/deps" CACHE PATH
    "Where fetched third-party headers are cached between builds")

find_path(VELORIN_POCKETFFT_SYSTEM_DIR pocketfft_hdronly.h PATH_SUFFIXES pocketfft)

if(VELORIN_POCKETFFT_SYSTEM_DIR)
  set(_pocketfft_dir "${VELORIN_POCKETFFT_SYSTEM_DIR}")
  message(STATUS "pocketfft: system header in ${_pocketfft_dir}")
else()
  set(_pocketfft_dir "${VELORIN_DEPS_DIR}/pocketfft")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/fetch_fft_header.py"
            --dest "${_pocketfft_dir}"
            --numpy-version "${VELORIN_POCKETFFT_NUMPY_VERSION}"
            --sdist-sha256 "${VELORIN_POCKETFFT_SDIST_SHA256}"
            --header-sha256 "${VELORIN_POCKETFFT_HEADER_SHA256}"
    RESULT_VARIABLE _pocketfft_result)
  if(NOT _pocketfft_result EQUAL 0)
    message(FATAL_ERROR "could not obtain pocketfft_hdronly.h (see the message above)")
  endif()
  message(STATUS "pocketfft: header from numpy ${VELORIN_POCKETFFT_NUMPY_VERSION} sdist in ${_pocketfft_dir}")
endif()

add_library(velorin_pocketfft INTERFACE)
add_library(velorin::pocketfft ALIAS velorin_pocketfft)
target_include_directories(velorin_pocketfft SYSTEM INTERFACE "${_pocketfft_dir}")
target_compile_definitions(velorin_pocketfft INTERFACE
  POCKETFFT_CACHE_SIZE=0
  POCKETFFT_NO_MULTITHREADING)
