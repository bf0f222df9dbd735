# Shared by scripts/demo and scripts/test: package installation and small helpers.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
JOBS="${OSTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian packages the build and the tests need.
OSTREL_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev googletest libbenchmark-dev
    libsndfile1-dev libflac-dev libsmf-dev libfftw3-dev libcairo2-dev libx11-dev
    libjack-jackd2-dev libasound2-dev lv2-dev liblilv-dev)
OSTREL_TEST_PACKAGES=(git clang clang-format-14 libclang-rt-14-dev g++-mingw-w64-i686 binutils-mingw-w64-i686
    g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine32:i386 wine64 xvfb xauth xfonts-base
    x11-apps imagemagick amsynth zynaddsubfx-vst dpf-plugins-vst jackd2 lilv-utils serdi sordi
    ardour qtractor jalv xdotool)

log() { printf '\n=== %s\n' "$*"; }

# Installs the missing ones among the given Debian packages (as root), or says how.
ensure_packages() {
    local missing=() pkg need_i386=0
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
            [[ "$pkg" == *:i386 ]] && need_i386=1
        fi
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing Debian packages. Install them with:"
        ((need_i386)) && echo "  sudo dpkg --add-architecture i386 && sudo apt-get update"
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
        exit 1
    fi
    log "installing ${missing[*]}"
    if ((need_i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    # jackd2 asks whether to raise the realtime limits; the tests run its server without
    # realtime scheduling, so the answer is no.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | debconf-set-selections
    apt-get update -q || true
    apt-get install -y -q --no-install-recommends "${missing[@]}" ||
        { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; }
}

# Configures and builds one preset.
build_preset() {
    local preset="$1"
    log "configure and build: $preset"
    cmake --preset "$preset" -S "$ROOT" >/dev/null &&
        cmake --build --preset "$preset" -j "$JOBS"
}
