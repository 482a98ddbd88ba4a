# Sanitizer builds of the tests, one build tree each (scripts/setup.sh makes them):
#   -DSORBANE_SANITIZE=address,undefined   AddressSanitizer and UndefinedBehaviorSanitizer, plus the fuzz targets
#   -DSORBANE_SANITIZE=realtime            RealtimeSanitizer over the functions marked SORBANE_NONBLOCKING
# Both want clang (Debian's clang-22). The plug-in files then reference the
# sanitizer runtime that the host executable carries, so they link with
# undefined symbols allowed.

set(SORBANE_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or realtime), empty for none")

if(SORBANE_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "SORBANE_SANITIZE needs clang (clang++-22)")
    endif()

    set(SORBANE_SANITIZER_FLAGS -fsanitize=${SORBANE_SANITIZE} -fno-omit-frame-pointer -g)
    if(SORBANE_SANITIZE MATCHES "undefined")
        # Every finding fails its test. vptr checks misfire on types shared by
        # a dlopen'ed plug-in file and its host.
        list(APPEND SORBANE_SANITIZER_FLAGS -fno-sanitize-recover=all -fno-sanitize=vptr)
    endif()
    if(SORBANE_SANITIZE MATCHES "address")
        # Coverage for the fuzz targets, which link libFuzzer themselves.
        list(APPEND SORBANE_SANITIZER_FLAGS -fsanitize=fuzzer-no-link)
    endif()
    if(SORBANE_SANITIZE STREQUAL "realtime")
        # Keep every frame, so that suppressions can name the framework's lock calls.
        list(APPEND SORBANE_SANITIZER_FLAGS -fno-optimize-sibling-calls)
        add_compile_definitions(SORBANE_REALTIME_SANITIZER=1)
        # The compile-time side of the same attribute: the run is the check.
        add_compile_options(-Wno-function-effects -Wno-perf-constraint-implies-noexcept)
    endif()

    add_compile_definitions(SORBANE_SANITIZED=1)

    # The framework's templates need delayed parsing under a current clang.
    add_compile_options(${SORBANE_SANITIZER_FLAGS} -fdelayed-template-parsing -Wno-deprecated-declarations)
    add_link_options(${SORBANE_SANITIZER_FLAGS})
    set(SORBANE_MODULES_ALLOW_UNDEFINED ON)
endif()

# Drops the framework's "-Wl,--no-undefined" from a plug-in target in sanitizer builds.
function(sorbane_allow_sanitizer_runtime target)
    if(NOT SORBANE_MODULES_ALLOW_UNDEFINED)
        return()
    endif()
    get_target_property(options ${target} LINK_OPTIONS)
    if(options)
        list(REMOVE_ITEM options "-Wl,--no-undefined")
        set_property(TARGET ${target} PROPERTY LINK_OPTIONS "${options}")
    endif()
endfunction()
