# System packages the build needs, checked before anything is compiled. Every
# missing one is collected, then the configure stops with one message naming
# the Debian packages to install, rather than the build failing later in
# whichever source first includes a missing header.
# scripts/deps.sh installs these packages (and the tools the build itself needs);
# keep the two lists in step.

set(QMX_MISSING_PACKAGES "")
set(QMX_MISSING_DETAILS "")
function(qmx_missing package what)
  set(QMX_MISSING_PACKAGES ${QMX_MISSING_PACKAGES} ${package} PARENT_SCOPE)
  set(QMX_MISSING_DETAILS "${QMX_MISSING_DETAILS}\n  ${package}: ${what}" PARENT_SCOPE)
endfunction()

# find_package(<name> <args>) that records <debian> as missing when it fails;
# a macro, so that the package's variables reach the caller.
macro(qmx_need_package debian what name)
  find_package(${name} QUIET ${ARGN})
  if(NOT ${name}_FOUND)
    qmx_missing(${debian} "${what}")
  endif()
endmacro()

# QmxSetup speaks unixODBC's installer interface: its header at build time,
# its library (loaded as ODBCCP32.DLL) in the tests.
find_path(QMX_ODBCINST_INCLUDE_DIR odbcinst.h)
if(NOT QMX_ODBCINST_INCLUDE_DIR)
  qmx_missing(unixodbc-dev "odbcinst.h, the header of unixODBC's installer library")
endif()
find_library(QMX_ODBCINST_LIBRARY NAMES libodbcinst.so.2 odbcinst)
if(NOT QMX_ODBCINST_LIBRARY)
  qmx_missing(libodbcinst2 "libodbcinst.so.2, unixODBC's installer library")
endif()

if(QMXHIST_TESTS)
  qmx_need_package(libgtest-dev "GoogleTest, for the tests (-DQMXHIST_TESTS=OFF builds without them)" GTest)
  qmx_need_package(python3 "Python 3, for the tests of the tool's output and README (-DQMXHIST_TESTS=OFF builds without them)"
    Python3 COMPONENTS Interpreter)
  # Programs the tests run.
  foreach(entry IN ITEMS "pkg-config:pkg-config:building against the installed library"
                         "valgrind:valgrind:the memcheck tests"
                         "tmux:tmux:the terminal front end's end-to-end test"
                         "groff:groff-base:checking the manual pages"
                         "dpkg-buildpackage:dpkg-dev:building the Debian packages"
                         "dh:debhelper:building the Debian packages"
                         "lintian:lintian:checking the Debian packages")
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 package)
    list(GET entry 2 use)
    string(TOUPPER "QMX_PROGRAM_${program}" var)
    string(REPLACE "-" "_" var "${var}")
    find_program(${var} ${program})
    if(NOT ${var})
      qmx_missing(${package} "${program}, for ${use} (-DQMXHIST_TESTS=OFF builds without the tests)")
    endif()
  endforeach()
endif()

if(QMXHIST_BENCH)
  qmx_need_package(libbenchmark-dev "Google Benchmark, for bench/ (-DQMXHIST_BENCH=OFF builds without it)" benchmark)
endif()

if(QMXHIST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    qmx_missing(clang "clang as the compiler: the fuzz targets need libFuzzer (use the fuzz preset)")
  else()
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
    check_cxx_source_compiles([[
      #include <cstddef>
      #include <cstdint>
      extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
    ]] QMX_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(NOT QMX_HAVE_LIBFUZZER)
      string(REGEX MATCH "^[0-9]+" clang_major "${CMAKE_CXX_COMPILER_VERSION}")
      qmx_missing(libclang-rt-${clang_major}-dev "libFuzzer, clang's fuzzing runtime")
    endif()
  endif()
endif()

if(QMX_MISSING_PACKAGES)
  list(REMOVE_DUPLICATES QMX_MISSING_PACKAGES)
  list(JOIN QMX_MISSING_PACKAGES " " qmx_packages)
  message(FATAL_ERROR "Missing system packages:${QMX_MISSING_DETAILS}\n"
    "On Debian, install them with\n  sudo apt-get install ${qmx_packages}\n"
    "or run scripts/deps.sh, which installs everything the build and the tests need.")
endif()
