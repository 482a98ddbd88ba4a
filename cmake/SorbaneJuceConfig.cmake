# Settings every JUCE-using target of the project shares.

set(SORBANE_JUCE_DEFINITIONS
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    # The plug-in reads no audio files; Debian's framework would want the
    # system FLAC and Vorbis libraries for these as soon as the DSP module
    # (the spectrum view's FFT) pulls the audio formats in.
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0)

# GCC 12 warns falsely inside JUCE's ListenerList.
set(SORBANE_JUCE_OPTIONS -Wno-dangling-pointer)

# Links a plug-in file so that it exports only the listed entry points.
# On Windows the entry points' dllexport already limits the exports. In
# sanitizer builds undefined symbols stay allowed: the host carries the runtime.
function(sorbane_export_only target script)
    if(WIN32)
        return()
    endif()
    target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
    if(NOT SORBANE_MODULES_ALLOW_UNDEFINED)
        target_link_options(${target} PRIVATE "-Wl,--no-undefined")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()
