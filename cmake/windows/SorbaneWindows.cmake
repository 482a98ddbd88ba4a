# What the Windows build adds to the framework's configuration: Debian has no
# mingw builds of the audio codecs or of the PNG and JPEG libraries, so the
# codecs are off and the image loaders compile against stand-ins that fail.

list(APPEND SORBANE_JUCE_DEFINITIONS JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)

# GCC cannot align the stack to 32 bytes on 64-bit Windows, yet may spill AVX
# registers there with aligned moves; the run-time AVX2 paths would then fault.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wa,-muse-unaligned-vector-move>)

target_include_directories(juce_graphics INTERFACE "${CMAKE_CURRENT_LIST_DIR}/no-image-codecs")

# The static archive by name: the import library would make the files need zlib1.dll.
find_library(SORBANE_MINGW_ZLIB NAMES libz.a REQUIRED)
target_link_libraries(juce_core INTERFACE "${SORBANE_MINGW_ZLIB}")

# Gives a plug-in file the version resource that Windows shows in its
# properties, from the identity of the shared-code target.
function(sorbane_add_version_resource target shared_code_target template)
    get_target_property(SORBANE_RC_COMPANY ${shared_code_target} JUCE_COMPANY_NAME)
    get_target_property(SORBANE_RC_PRODUCT ${shared_code_target} JUCE_PRODUCT_NAME)
    get_target_property(SORBANE_RC_VERSION_STRING ${shared_code_target} JUCE_VERSION)
    string(REPLACE "." "," SORBANE_RC_VERSION "${SORBANE_RC_VERSION_STRING},0")

    set(resource "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    configure_file("${template}" "${resource}" @ONLY)
    target_sources(${target} PRIVATE "${resource}")
endfunction()

# Setting up a fresh wine prefix takes longer than test discovery waits for a
# test program, so the build tree's prefix is made when it is configured.
if(SORBANE_BUILD_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR AND NOT EXISTS "${CMAKE_BINARY_DIR}/wine/system.reg")
    message(STATUS "Setting up the wine prefix for the tests")
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
        message(WARNING "wine could not set up its prefix (${result}); the tests will not run")
    endif()
endif()

# The system C runtime's faster sin, cos, atan2, exp, pow and log, for every
# target from here on (SystemMath.c says why).
add_library(SorbaneSystemMath STATIC "${CMAKE_CURRENT_LIST_DIR}/SystemMath.c")
link_libraries(SorbaneSystemMath)
