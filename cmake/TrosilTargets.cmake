# Helpers for the layer libraries. Each folder is one library; a layer names the layers
# it may use, and only those are on its include path, so a wrong-way include fails to build.

set(TROSIL_ROOT ${CMAKE_CURRENT_SOURCE_DIR})

# trosil_engine_library(<name> DEPS <targets...> [LIBS <external libs...>])
# A JUCE-free static library made of the .cpp files of the current folder (not its subfolders).
function(trosil_engine_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(NOT _sources)
        # No code yet: the layer still has its place on the include path.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_LIBS} Threads::Threads)
        return()
    endif()
    add_library(${name} STATIC ${_sources} ${_headers})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_LIBS} Threads::Threads)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

# trosil_test(<name> SOURCES_DIR <dir> LIBS <targets...> [JUCE] [LABELS ...])
# One GoogleTest executable per layer, from every .cpp in the folder.
function(trosil_test name)
    cmake_parse_arguments(ARG "JUCE" "SOURCES_DIR;TIMEOUT" "LIBS;INCLUDES;LABELS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${ARG_SOURCES_DIR}/*.cpp)
    if(NOT _sources)
        return()
    endif()
    if(ARG_JUCE)
        # JUCE tests bring their own main (it starts the message manager).
        add_executable(${name} ${_sources} ${TROSIL_ROOT}/tests/support/juce/JuceTestMain.cpp)
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
    else()
        add_executable(${name} ${_sources})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
    endif()
    target_include_directories(${name} PRIVATE ${ARG_SOURCES_DIR} ${TROSIL_ROOT}/tests/support ${ARG_INCLUDES})
    target_compile_definitions(${name} PRIVATE
        TROSIL_SOURCE_DIR="${TROSIL_ROOT}"
        TROSIL_TEST_SUPPORT_DIR="${TROSIL_ROOT}/tests/support")
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()
