#!/usr/bin/env bash
# Installs what the build needs on Debian 12, builds Release and installs the
# plug-ins to ~/.vst3 and ~/.clap; with "test", also runs the whole test suite,
# on Linux (also under the sanitizers, built with clang) and, cross-built with mingw-w64 and run under wine, for Windows.
# "windows" builds only the two 64-bit Windows plug-in files.
#   scripts/setup.sh install
#   scripts/setup.sh test
#   scripts/setup.sh windows
set -euo pipefail

action="${1:-install}"
case "$action" in
    install | test | windows) ;;
    *)
        echo "usage: $0 [install|test|windows]" >&2
        exit 2
        ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SORBANE_BUILD_DIR:-$root/build}"
windows_build="${SORBANE_WINDOWS_BUILD_DIR:-$build-windows}"

common_packages=(build-essential cmake ninja-build ccache pkg-config juce-modules-source dpf-source)
linux_packages=(
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
    libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev
    libgtest-dev libbenchmark-dev
)
windows_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev
)
test_packages=(xvfb xauth clang-22 libclang-rt-22-dev)
windows_test_packages=(googletest wine64)

packages=("${common_packages[@]}")
case "$action" in
    install) packages+=("${linux_packages[@]}") ;;
    test) packages+=("${linux_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}" "${windows_test_packages[@]}"
        # The saved-state fuzzer needs clang with its sanitizer runtimes.
        clang-22 libclang-rt-22-dev) ;;
    windows) packages+=("${windows_packages[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ "${#missing[@]}" -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

export CCACHE_SLOPPINESS=time_macros
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

# The Windows files: cross-built in a tree of their own; with the tests, which
# run under wine, everything else stays out (no benchmarks).
build_windows() {
    local tests="$1"
    cmake -S "$root" -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/MingwToolchain.cmake" \
        -DSORBANE_BUILD_TESTS="$tests" -DSORBANE_BUILD_BENCH=OFF
    cmake --build "$windows_build" --parallel "$(nproc)"
}

if [ "$action" = "windows" ]; then
    build_windows OFF
    echo "Windows files:"
    echo "  $windows_build/plugin/Sorbane_artefacts/Release/VST3/Velmora Sorbane.vst3"
    echo "  $windows_build/plugin/clap/Velmora Sorbane.clap"
    exit 0
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"

vst3="$(find "$build" -maxdepth 5 -type d -name 'Velmora Sorbane.vst3' | head -n 1)"
clap="$(find "$build" -maxdepth 4 -type f -name 'Velmora Sorbane.clap' | head -n 1)"
mkdir -p "$HOME/.vst3" "$HOME/.clap"
if [ -n "$vst3" ]; then
    rm -rf "$HOME/.vst3/Velmora Sorbane.vst3"
    cp -r "$vst3" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/Velmora Sorbane.vst3"
fi
if [ -n "$clap" ]; then
    cp "$clap" "$HOME/.clap/"
    echo "Installed $HOME/.clap/Velmora Sorbane.clap"
fi

if [ "$action" = "test" ]; then
    build_windows ON

    cleanup() {
        # wine's own processes for the test prefix end before the display goes.
        WINEPREFIX="$windows_build/wine" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
        [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true
        rm -f "${display_file:-}"
    }
    trap cleanup EXIT

    # Tests with a window need an X display; give them a virtual one.
    if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
        # Xvfb picks a free display itself and writes its number to fd 3.
        display_file="$(mktemp)"
        Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
        xvfb_pid=$!
        # A loaded machine can take a while; a server that gave up stops the wait.
        for _ in $(seq 300); do
            [ -s "$display_file" ] && break
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.1
        done
        if [ -s "$display_file" ]; then
            export DISPLAY=":$(head -n 1 "$display_file")"
        else
            echo "No virtual display could start: tests that need one are skipped."
        fi
    fi

    # A hung test fails after five minutes (the slowest takes well under one)
    # instead of holding the run for ctest's default of 25.
    status=0
    ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300 || status=$?

    # A bounded run of the saved-state fuzzer from its seeds.
    SORBANE_BUILD_DIR="$build" "$root/scripts/fuzz.sh" -max_total_time=60 || status=$?

    # The sanitizer builds, one tree each beside the main one, with only the
    # tests they run: unit, processor and host level, plus the fuzz targets
    # (SORBANE_FUZZ_SECONDS each) under AddressSanitizer.
    symbolizer=external_symbolizer_path=/usr/bin/addr2line
    export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=0:$symbolizer"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:$symbolizer"
    export RTSAN_OPTIONS="halt_on_error=1:suppressions=$root/tests/rtsan-suppressions.txt:$symbolizer"
    for tree in "asan address,undefined ^(engine|processor|vst3|clap|fuzz)\\." \
                "rtsan realtime ^(engine|processor|vst3|clap)\\."; do
        read -r name sanitizers tests <<<"$tree"
        echo "== $sanitizers =="
        if cmake -S "$root" -B "$build-$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
            -DSORBANE_SANITIZE="$sanitizers" -DSORBANE_BUILD_BENCH=OFF \
            && cmake --build "$build-$name" --parallel "$(nproc)" --target sanitizer_tests; then
            ctest --test-dir "$build-$name" --output-on-failure --parallel "$(nproc)" --timeout 600 \
                -R "$tests" || status=$?
        else
            status=1
        fi
    done

    echo "Windows build, under wine:"
    # One wine server for the whole run: Debian's stops it after every program,
    # and each test program would wait for its services to start again.
    # The first program starts wine's services, which keep the output it was
    # given open: start them here, apart from ctest's pipes.
    WINEPREFIX="$windows_build/wine" /usr/lib/wine/wineserver64 -p
    WINEPREFIX="$windows_build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
    # Under wine on a loaded machine a test program now and then is killed on its
    # way out after its tests passed; such a test gets a second run.
    ctest --test-dir "$windows_build" --output-on-failure --parallel "$(nproc)" --timeout 300 \
        --repeat until-pass:2 || status=$?
    exit "$status"
fi
