# The CLAP file under a small test host of our own: plain C++ and dlopen,
# loading the built file as a real host does.

find_package(Threads REQUIRED)
find_package(X11)

add_executable(clap_host_tests
    "${CMAKE_CURRENT_SOURCE_DIR}/clap/ClapHostTests.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/clap/ClapLatencyTests.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/clap/ClapDuckingTests.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/clap/ClapStateTests.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/clap/ClapEditorTests.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/clap/ClapBoundaryTests.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/clap/ClapLearnedHitTests.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/clap/TestHost.cpp"
    "${SORBANE_ALLOCATION_COUNTER}")

target_link_libraries(clap_host_tests PRIVATE
    SorbaneClapApi
    GTest::gtest
    GTest::gtest_main
    Threads::Threads
    ${CMAKE_DL_LIBS})

target_compile_definitions(clap_host_tests PRIVATE
    "SORBANE_CLAP_FILE=\"$<TARGET_FILE:Sorbane_CLAP>\"")

# The editor test needs Xlib to make a window to embed into.
if(X11_FOUND)
    target_link_libraries(clap_host_tests PRIVATE X11::X11)
    target_compile_definitions(clap_host_tests PRIVATE SORBANE_TEST_HAS_X11=1)
endif()

add_dependencies(clap_host_tests Sorbane_CLAP)
gtest_discover_tests(clap_host_tests TEST_PREFIX "clap." DISCOVERY_MODE PRE_TEST)

# The wrapper linked in-process, where the test can also play the plug-in's
# own side (editor gestures, latency changes) and watch the host calls.
add_executable(clap_wrapper_tests
    "${CMAKE_CURRENT_SOURCE_DIR}/clap/ClapWrapperTests.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/clap/TestHost.cpp")
target_include_directories(clap_wrapper_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/../support")

target_link_libraries(clap_wrapper_tests PRIVATE
    SorbaneClapWrapper
    GTest::gtest
    GTest::gtest_main
    Threads::Threads
    ${CMAKE_DL_LIBS})

gtest_discover_tests(clap_wrapper_tests TEST_PREFIX "clap." DISCOVERY_MODE PRE_TEST)
