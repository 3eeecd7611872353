# The plug-in target owns the one compiled copy of JUCE. The JUCE layers (plugin/, ui/, ...)
# are object libraries compiled with its include path and definitions and packed into its
# shared-code library; they never link the JUCE modules themselves, so JUCE is built once.

juce_add_plugin(Trosil
    PRODUCT_NAME "Trosil"
    COMPANY_NAME "Trosil"
    BUNDLE_ID "org.trosil.trosil"
    PLUGIN_MANUFACTURER_CODE Trsl
    PLUGIN_CODE Tros
    FORMATS VST3 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT TRUE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx Network
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The VST3 library exports its three entry points and nothing else: no symbol of ours can
# clash with another plug-in in the host, and libstdc++'s "unique" symbols (which make glibc
# refuse to unload a library) stay local, so the host can unload and reload it.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/trosil_vst3_exports.map
    CONTENT "{ global: GetPluginFactory; ModuleEntry; ModuleExit; local: *; };\n")
target_link_options(Trosil_VST3 PRIVATE -Wl,--version-script=${CMAKE_BINARY_DIR}/trosil_vst3_exports.map)
set_property(TARGET Trosil_VST3 APPEND PROPERTY LINK_DEPENDS ${CMAKE_BINARY_DIR}/trosil_vst3_exports.map)

# The standalone binary is called TrosilStandalone.
set_target_properties(Trosil_Standalone PROPERTIES OUTPUT_NAME "TrosilStandalone")

target_compile_definitions(Trosil PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    # False positives from juce_ListenerList.h with g++ 12 in optimised builds.
    target_compile_options(Trosil PUBLIC -Wno-dangling-pointer)
endif()

target_link_libraries(Trosil
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_osc
        juce::juce_gui_extra
        juce::juce_cryptography
        juce::juce_dsp
    PUBLIC
        trosil_engine
        PkgConfig::CODECS
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

set(TROSIL_JUCE_LAYERS "" CACHE INTERNAL "")
set(TROSIL_JUCE_INCLUDE_LAYERS "" CACHE INTERNAL "")

# trosil_juce_layer(<name> DEPS <layer targets...>)
# An object library of the current folder's .cpp files, compiled against JUCE as the plug-in is.
function(trosil_juce_layer name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(NOT _sources)
        # A layer that has no code yet still has its place on the include path.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
        foreach(dep IN LISTS ARG_DEPS)
            target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
        endforeach()
        set(TROSIL_JUCE_INCLUDE_LAYERS ${TROSIL_JUCE_INCLUDE_LAYERS} ${name} CACHE INTERNAL "")
        return()
    endif()
    add_library(${name} OBJECT ${_sources} ${_headers})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:Trosil,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:Trosil,COMPILE_DEFINITIONS>)
    target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:Trosil,COMPILE_OPTIONS>)
    target_compile_features(${name} PRIVATE cxx_std_20)
    # Only the include paths of the layers below travel; their objects go into the plug-in once.
    foreach(dep IN LISTS ARG_DEPS)
        target_include_directories(${name} PUBLIC $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    add_dependencies(${name} trosil_engine)
    set(TROSIL_JUCE_LAYERS ${TROSIL_JUCE_LAYERS} ${name} CACHE INTERNAL "")
    set(TROSIL_JUCE_INCLUDE_LAYERS ${TROSIL_JUCE_INCLUDE_LAYERS} ${name} CACHE INTERNAL "")
endfunction()

function(trosil_finish_plugin)
    foreach(layer IN LISTS TROSIL_JUCE_LAYERS)
        target_sources(Trosil PRIVATE $<TARGET_OBJECTS:${layer}>)
    endforeach()
endfunction()

# Include path of every JUCE layer, for the tests of those layers.
function(trosil_juce_test_includes out)
    set(_dirs $<TARGET_PROPERTY:Trosil,INCLUDE_DIRECTORIES>)
    foreach(layer IN LISTS TROSIL_JUCE_INCLUDE_LAYERS)
        list(APPEND _dirs $<TARGET_PROPERTY:${layer},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    set(${out} ${_dirs} PARENT_SCOPE)
endfunction()
