# Host tests of the VST3 file: a separate application that loads the built
# bundle through the framework's own VST3 hosting, as a host would. It links
# none of the plug-in's code, only a copy of the framework configured as a
# VST3 host.

juce_add_console_app(vst3_host_tests PRODUCT_NAME "vst3_host_tests")

target_sources(vst3_host_tests PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/vst3/Vst3HostTest.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/vst3/Vst3LatencyTest.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/vst3/Vst3DuckingTest.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/vst3/Vst3StateTest.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/vst3/Vst3EditorTest.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/vst3/Vst3BoundaryTest.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/vst3/Vst3LearnedHitTest.cpp"
    "${SORBANE_ALLOCATION_COUNTER}"
    "${CMAKE_CURRENT_SOURCE_DIR}/../support/JuceTestMain.cpp")

target_include_directories(vst3_host_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/vst3")

target_compile_definitions(vst3_host_tests PRIVATE
    ${SORBANE_JUCE_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_AU=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    # The host dispatches messages itself to hear the plug-in's notifications.
    JUCE_MODAL_LOOPS_PERMITTED=1
    # The property holds generator expressions of its own, hence the evaluation.
    SORBANE_VST3_BUNDLE_PATH="$<TARGET_GENEX_EVAL:Sorbane_VST3,$<TARGET_PROPERTY:Sorbane_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")

target_compile_options(vst3_host_tests PRIVATE ${SORBANE_JUCE_OPTIONS})

target_link_libraries(vst3_host_tests PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    GTest::gtest)

# The editor tests make the display usable without a window manager.
target_sources(vst3_host_tests PRIVATE "${SORBANE_DISPLAY_SOURCE}")
target_link_libraries(vst3_host_tests PRIVATE ${SORBANE_DISPLAY_LIBRARIES})

# The tests load the bundle, so it must be current before they run.
add_dependencies(vst3_host_tests Sorbane_VST3)

gtest_discover_tests(vst3_host_tests TEST_PREFIX "vst3." DISCOVERY_MODE PRE_TEST)
