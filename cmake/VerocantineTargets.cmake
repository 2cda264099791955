# Helpers shared by every CMakeLists of the project.

set(VEROCANTINE_WARNINGS -Wall -Wextra -Wpedantic)
# GCC 12 at -O3 warns inside libstdc++'s own string and vector code (GCC bugs 105329, 105651: its
# range analysis of inlined std::string::insert / vector growth), not about ours; later releases
# fixed it. Only that compiler at -O3 (Release) loses these two warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND VEROCANTINE_WARNINGS "$<$<CONFIG:Release>:-Wno-restrict;-Wno-stringop-overflow>")
endif()
if(VEROCANTINE_WERROR)
    list(APPEND VEROCANTINE_WARNINGS -Werror)
endif()

if(VEROCANTINE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# The engine is plain C++: it must never see Qt. Qt's headers are only on the include path of
# targets that link Qt, so a Qt include in an engine file fails to compile; this check also refuses
# an engine library that names Qt among its link libraries.
function(verocantine_check_no_qt target)
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(libs)
        foreach(lib IN LISTS libs)
            if(lib MATCHES "Qt")
                message(FATAL_ERROR "engine library ${target} must not link Qt (${lib})")
            endif()
        endforeach()
    endif()
endfunction()

# verocantine_engine_library(name SOURCES ... [LIBS ...])
function(verocantine_engine_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${VEROCANTINE_WARNINGS})
    # Fuzz targets are guided by coverage inside the parsers they call, so the engine libraries
    # carry libFuzzer's instrumentation (not its main) in a fuzzing build.
    if(VEROCANTINE_FUZZ)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    if(ARG_LIBS)
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    endif()
    verocantine_check_no_qt(${name})
endfunction()

# verocantine_test(name SOURCES ... LIBS ...): one GoogleTest program, registered with ctest.
function(verocantine_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${VEROCANTINE_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} verocantine_test_support GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "VEROCANTINE_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QT_QPA_PLATFORM=offscreen")
endfunction()

# verocantine_fuzz_target(name SOURCE file LIBS ...): a libFuzzer program; its seed inputs live in
# fuzz/corpus/<name>.
function(verocantine_fuzz_target name)
    cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCE})
    target_compile_options(${name} PRIVATE ${VEROCANTINE_WARNINGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# verocantine_benchmark(name SOURCES ... LIBS ...)
function(verocantine_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${VEROCANTINE_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
