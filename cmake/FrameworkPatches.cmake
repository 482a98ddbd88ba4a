# Mends for Debian's JUCE 7.0.5 where it misbehaves at the host boundary.
#
# The framework stays as installed. At configure time each mended file is
# copied into the build tree, its patches from cmake/patches are applied to the
# copy, and the plug-in file compiles the copy instead of the original. A
# framework version the patches no longer fit stops the configure step, so
# nothing compiles unmended by accident.
#
# The patches (each says in its own comment what it mends):
#   vst3-channel-mapping-by-reference  the VST3 client allocated while remapping the host's buffers, every block
#   vst3-restart-from-a-timer          a latency change announced on the audio thread posted a message, allocating
#   vst3-parameter-change-threads      the VST3 client's thread_local flag allocated on a new audio thread
#   vst3-state-trailer-bounds          a damaged framework trailer at the end of a saved state crashed the host

find_program(SORBANE_PATCH_PROGRAM patch REQUIRED)

get_target_property(SORBANE_JUCE_MODULES juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(SORBANE_FRAMEWORK_OVERLAY "${CMAKE_BINARY_DIR}/framework-patched")
set(SORBANE_FRAMEWORK_PATCHES "${CMAKE_CURRENT_LIST_DIR}/patches")

# Copies one framework file (a path below the modules folder) into the overlay
# and applies the named patches to the copy, in order.
function(sorbane_patch_framework_file relative_path)
    set(original "${SORBANE_JUCE_MODULES}/${relative_path}")
    set(copy "${SORBANE_FRAMEWORK_OVERLAY}/${relative_path}")
    set(work "${CMAKE_BINARY_DIR}/framework-patching/${relative_path}")

    # The framework's files have CRLF line ends; the copy and the patches use LF.
    file(READ "${original}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${work}" "${text}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

    foreach(name IN LISTS ARGN)
        set(patch_file "${SORBANE_FRAMEWORK_PATCHES}/${name}.patch")
        execute_process(
            COMMAND "${SORBANE_PATCH_PROGRAM}" --batch --forward --no-backup-if-mismatch --reject-file=-
                    --input "${patch_file}" "${work}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "Framework patch ${name} does not apply to ${original}:\n${output}")
        endif()
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}")
    endforeach()

    # Unchanged copies keep their time stamp, so a new configure rebuilds nothing.
    get_filename_component(folder "${copy}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${work}" "${copy}" ONLY_IF_DIFFERENT)
endfunction()

# Makes the VST3 plug-in target compile the mended client: its translation unit
# comes from the overlay, the overlay's headers shadow the originals, and the
# copy's own relative includes still find the framework's folder.
function(sorbane_use_patched_vst3_client target)
    sorbane_patch_framework_file(juce_audio_processors/format_types/juce_VST3Common.h
        vst3-channel-mapping-by-reference
        vst3-restart-from-a-timer)
    sorbane_patch_framework_file(juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
        vst3-parameter-change-threads
        vst3-state-trailer-bounds)
    sorbane_patch_framework_file(juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp)

    set(client juce_audio_plugin_client_VST3)
    set(unit "juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    get_target_property(sources ${client} INTERFACE_SOURCES)
    list(FIND sources "${SORBANE_JUCE_MODULES}/${unit}" position)
    if(position EQUAL -1)
        message(FATAL_ERROR "The framework's VST3 client no longer compiles ${unit}; the patches need a look.")
    endif()
    list(REMOVE_AT sources ${position})
    list(INSERT sources ${position} "${SORBANE_FRAMEWORK_OVERLAY}/${unit}")
    set_property(TARGET ${client} PROPERTY INTERFACE_SOURCES "${sources}")

    target_include_directories(${target} BEFORE PRIVATE "${SORBANE_FRAMEWORK_OVERLAY}")
    target_include_directories(${target} PRIVATE "${SORBANE_JUCE_MODULES}/juce_audio_plugin_client/VST3")
endfunction()
