#!/usr/bin/env bash
# Installs what the build needs on Debian 12, builds Release and installs the
# plug-ins to ~/.vst3 and ~/.clap; with "test", also runs the whole test suite.
#   scripts/setup.sh install
#   scripts/setup.sh test
set -euo pipefail

action="${1:-install}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SORBANE_BUILD_DIR:-$root/build}"

packages=(
    build-essential cmake ninja-build ccache pkg-config
    juce-modules-source dpf-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
    libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev
    libgtest-dev libbenchmark-dev
    xvfb xauth
)
# The saved-state fuzzer needs clang with its sanitizer runtimes.
[ "$action" = "test" ] && packages+=(clang-22 libclang-rt-22-dev)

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
    # Tests with a window need an X display; give them a virtual one.
    if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
        # Xvfb picks a free display itself and writes its number to fd 3.
        display_file="$(mktemp)"
        Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
        xvfb_pid=$!
        trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
        for _ in $(seq 50); do
            [ -s "$display_file" ] && break
            sleep 0.1
        done
        if [ -s "$display_file" ]; then
            export DISPLAY=":$(head -n 1 "$display_file")"
        else
            echo "No virtual display could start: tests that need one are skipped."
        fi
    fi
    ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"

    # A bounded run of the saved-state fuzzer from its seeds.
    SORBANE_BUILD_DIR="$build" "$root/scripts/fuzz.sh" -max_total_time=60
fi
