# telvora_library(<name> [LINKS lib...] [SYSTEM_LINKS lib...])
#   A shared library lib<name>.so from src/*.cpp, public headers in include/,
#   private headers in src/. Every tests/*_test.cpp becomes a test program of its
#   own, so that process-wide state (trace switches, log streams) starts fresh in each.
function(telvora_library name)
  cmake_parse_arguments(A "" "" "LINKS;SYSTEM_LINKS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT srcs)
    # A library whose first sources have not landed yet still links. The empty source is
    # written only when its text changes, so that a re-configure rebuilds and relinks nothing.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(CONFIGURE OUTPUT ${srcs} CONTENT "")
  endif()
  add_library(${name} SHARED ${srcs})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_LINKS} PRIVATE ${A_SYSTEM_LINKS})
  telvora_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endfunction()

# telvora_tests(<library> <dir>): one GoogleTest program per <dir>/*_test.cpp. A test
# program that needs more in its environment names it before its library is declared:
# set(TELVORA_TEST_ENV_<library>_<stem> "NAME=set:VALUE") (CTest's ENVIRONMENT_MODIFICATION),
# or set(TELVORA_TEST_TIMEOUT_<library>_<stem> SECONDS), or set(TELVORA_TEST_LABELS_<library>_<stem> LABEL),
# or set(TELVORA_TEST_SERIAL_<library>_<stem> ON)
# (its tests never run at the same time), or set(TELVORA_TEST_LOCK_<library>_<stem> NAME) (none
# of its tests runs beside a test of another program that names the same lock).
function(telvora_tests lib dir)
  if(NOT TELVORA_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  get_target_property(links ${lib} LINK_LIBRARIES)
  if(lib STREQUAL "tracelog" OR "tracelog" IN_LIST links)
    set(testing telvora_testing_output)
  else()
    set(testing telvora_testing)
  endif()
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    set(exe ${lib}_${stem})
    add_executable(${exe} ${t})
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${dir})
    # Every test program links the shared test helpers of testing/ (README.md there); the
    # output captures only where the library stands on the trace library.
    target_link_libraries(${exe} PRIVATE ${lib} ${testing} GTest::gtest_main GTest::gmock)
    set(more)
    # The settings go through a script of their own, run after the discovered tests are
    # declared: handed to gtest_discover_tests as a property, a list of several settings
    # would split into separate arguments and only its first setting would hold.
    if(DEFINED TELVORA_TEST_ENV_${exe})
      set(envscript ${CMAKE_CURRENT_BINARY_DIR}/${exe}_env.cmake)
      file(WRITE ${envscript} "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES ENVIRONMENT_MODIFICATION [==[${TELVORA_TEST_ENV_${exe}}]==])\nendif()\n")
    endif()
    # A long real-time test program may name its own limit (seconds) over CTest's default.
    if(DEFINED TELVORA_TEST_TIMEOUT_${exe})
      list(APPEND more TIMEOUT ${TELVORA_TEST_TIMEOUT_${exe}})
    endif()
    # A program may name CTest labels of its own (a list), as "allocator" for tests that hold
    # only with the program's own allocator, which CI runs in the release tree.
    if(DEFINED TELVORA_TEST_LABELS_${exe})
      list(APPEND more LABELS "${TELVORA_TEST_LABELS_${exe}}")
    endif()
    # A program whose tests share a folder or database rows one after the other takes a lock
    # of its own name, so CTest never runs two of its tests at once.
    if(TELVORA_TEST_SERIAL_${exe})
      list(APPEND more RESOURCE_LOCK ${exe})
    elseif(DEFINED TELVORA_TEST_LOCK_${exe})
      list(APPEND more RESOURCE_LOCK ${TELVORA_TEST_LOCK_${exe}})
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES ENVIRONMENT "TELVORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${more})
    if(DEFINED TELVORA_TEST_ENV_${exe})
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${envscript})
    endif()
  endforeach()
endfunction()

# telvora_quadmath(<target>): links libquadmath for quadruple-precision reference values.
# Its header comes with GCC; clang is pointed at GCC's own header folder for it.
function(telvora_quadmath target)
  target_link_libraries(${target} PRIVATE quadmath)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    if(NOT TELVORA_GCC_INCLUDE)
      execute_process(COMMAND gcc -print-file-name=include
                      OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(TELVORA_GCC_INCLUDE ${gcc_include} CACHE INTERNAL "GCC's header folder (quadmath.h)")
    endif()
    target_include_directories(${target} SYSTEM PRIVATE ${TELVORA_GCC_INCLUDE})
  endif()
endfunction()

# telvora_program(<target>): gives the program its own build time in the version banner:
# a source of its own calls setProgramBuildTime with its compile time, and is compiled
# again whenever one of the program's own sources changes.
function(telvora_program target)
  set(TELVORA_STAMP_TARGET ${target})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_buildstamp.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/buildstamp.cpp.in ${stamp} @ONLY)
  get_target_property(own ${target} SOURCES)
  set(deps)
  foreach(s ${own})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND deps ${abs})
  endforeach()
  set_source_files_properties(${stamp} PROPERTIES OBJECT_DEPENDS "${deps}")
  target_sources(${target} PRIVATE ${stamp})
  target_link_libraries(${target} PRIVATE sysutil)
endfunction()
