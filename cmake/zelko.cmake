# Package helpers: one folder under src/ is one static library and one test binary.
#
#   zelko_package(NAME kernel SRCS a.cpp b.cpp DEPS base)
#     in src/core/kernel/CMakeLists.txt builds the library zelko_kernel; without SRCS it takes
#     every .cpp of the folder but the tests.
#   zelko_test(NAME kernel SRCS a_test.cpp DEPS kernel LABELS tsan)
#     builds kernel_test and registers it with CTest; without SRCS, every *_test.cpp.
#
# DEPS name other packages by their NAME; LIBS name outside libraries (dep:: targets).

function(zelko_package)
  cmake_parse_arguments(P "" "NAME" "SRCS;DEPS;LIBS" ${ARGN})
  set(target zelko_${P_NAME})
  if(NOT P_SRCS)
    file(GLOB P_SRCS CONFIGURE_DEPENDS *.cpp *.c)
    list(FILTER P_SRCS EXCLUDE REGEX "_test\\.cpp$")
  endif()
  # A package whose sources are still to come links as nothing.
  if(NOT P_SRCS)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    return()
  endif()
  add_library(${target} STATIC ${P_SRCS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/gen)
  # DEPS are private: a package's headers are its own, and a package that wants another's
  # names it (scripts/check_packages.py holds every include to that). A static library's
  # private deps still reach the final link.
  foreach(d IN LISTS P_DEPS)
    target_link_libraries(${target} PRIVATE zelko_${d})
  endforeach()
  target_link_libraries(${target} PUBLIC ${P_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZELKO_PACKAGES ${target})
endfunction()

function(zelko_test)
  cmake_parse_arguments(P "" "NAME" "SRCS;DEPS;LIBS;LABELS" ${ARGN})
  if(NOT ZELKO_TESTS)
    return()
  endif()
  set(target ${P_NAME}_test)
  if(ZELKO_TEST_LABEL AND NOT ZELKO_TEST_LABEL IN_LIST P_LABELS)
    return()
  endif()
  if(NOT P_SRCS)
    file(GLOB P_SRCS CONFIGURE_DEPENDS *_test.cpp)
  endif()
  if(NOT P_SRCS)
    return()
  endif()
  add_executable(${target} ${P_SRCS})
  # The package's fixture files, if it has any, as `ZELKO_TESTDATA "/name"` (the others keep
  # their command lines free of the checkout's path, which the compiler cache would hash).
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/testdata)
    target_compile_definitions(${target} PRIVATE ZELKO_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  endif()
  foreach(d IN LISTS P_DEPS)
    target_link_libraries(${target} PRIVATE zelko_${d})
  endforeach()
  target_link_libraries(${target} PRIVATE zelko_base_testing ${P_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES LABELS "unit;${P_LABELS}" TIMEOUT 600)
endfunction()

# Sources that run Asio's event loop: its handlers fence with atomic_thread_fence, which
# ThreadSanitizer does not model, and g++ says so (-Wtsan) at every handler it inlines. The
# fences are Asio's; the loop's own locks and atomics are still seen.
#
#   zelko_asio_sources(http.cpp)
function(zelko_asio_sources)
  if(ZELKO_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -Wno-tsan)
  endif()
endfunction()
