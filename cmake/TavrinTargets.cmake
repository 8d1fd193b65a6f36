# Small helpers shared by every folder's CMakeLists.txt.

# tavrin_library(<target> [SOURCES_FROM <dir>])
# A static library built from every .cpp of the calling folder (or <dir>), with the folder's parent on
# the include path so that code includes "common/PrinterList.h", "platform/http/HttpServer.h"...
# A folder without sources yet makes an INTERFACE library, so dependants can already link to it.
function(tavrin_library target)
  cmake_parse_arguments(ARG "" "SOURCES_FROM" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_SOURCES_FROM)
    set(dir ${ARG_SOURCES_FROM})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# tavrin_link(<target> <PUBLIC|PRIVATE> libs...): links whether <target> is static or interface.
function(tavrin_link target scope)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE ${ARGN})
  else()
    target_link_libraries(${target} ${scope} ${ARGN})
  endif()
endfunction()

# tavrin_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [TIMEOUT <s>])
# One GoogleTest executable; each of its tests becomes a CTest test. A label names a group (sanitize:
# also in the sanitizer build) or what the tests need, so that a subset can be chosen (ctest -L/-LE):
#   root     root privileges (a private cupsd, network namespaces, files of other users)
#   netns    a private network namespace with its own avahi-daemon (tests/support/TestNetwork; needs root)
#   xserver  a private X server (tests/support/XSession)
#   slow     some ten seconds or more each
#   tsan     threaded: also run in the ThreadSanitizer build
# A label applies to every test of the executable, or, written "<gtest filter>=<label>,<label>", to
# the tests the filter matches (e.g. "AdvertisedDestination.*=root,netns").
function(tavrin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    TAVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TAVRIN_BUNDLE_DIR="${TAVRIN_BUNDLE_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(everyTest "")
  set(parts "")
  foreach(label IN LISTS ARG_LABELS)
    if(label MATCHES "=")
      list(APPEND parts "${label}")
    else()
      list(APPEND everyTest "${label}")
    endif()
  endforeach()
  # Each part is discovered on its own, and the rest once more; the labels are set by a script that
  # CTest reads after the discovered tests (gtest_discover_tests cannot pass a list of labels).
  set(script "")
  set(others "")
  set(index 0)
  foreach(part IN LISTS parts)
    math(EXPR index "${index} + 1")
    string(REGEX MATCH "^([^=]+)=(.+)$" matched "${part}")
    set(filter "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" partLabels "${CMAKE_MATCH_2}")
    set(labels ${everyTest} ${partLabels})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_FILTER "${filter}"
      TEST_LIST ${name}_TESTS_${index} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    string(APPEND script "if(${name}_TESTS_${index})\n"
      "  set_tests_properties(\${${name}_TESTS_${index}} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    string(APPEND others ":${filter}")
  endforeach()
  set(rest "")
  if(others)
    string(SUBSTRING "${others}" 1 -1 others)
    set(rest TEST_FILTER "-${others}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${rest}
    TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(everyTest)
    string(APPEND script "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${everyTest}\")\nendif()\n")
  endif()
  if("tsan" IN_LIST everyTest AND TARGET tavrin_tsan_tests)
    add_dependencies(tavrin_tsan_tests ${name})
  endif()
  if(script)
    set(labelScript ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labelScript} "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelScript})
  endif()
endfunction()

# tavrin_fuzzer(<name> SOURCES <files...> LIBS <targets...> [CORPUS <dir>] [SECONDS <n>])
# A libFuzzer target, built only with TAVRIN_FUZZ, and a CTest test that runs it briefly.
function(tavrin_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT TAVRIN_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 60)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
            sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 '${work}' ${ARG_CORPUS}"
            $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()

# tavrin_qpdf_sources(<files...>): marks the calling folder's source files that include QPDF's headers.
# QPDF 11's JSON.hh keeps a std::vector of its own incomplete class, which clang rejects as C++20 with
# libstdc++ 12; those files are compiled as C++17 code by every compiler, so that the compile database
# of any build serves clang's tools (clang-tidy, clangd) as well.
function(tavrin_qpdf_sources)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -std=c++17)
endfunction()
