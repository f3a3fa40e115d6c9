# Debian packages Tunora needs, shared by scripts/run and scripts/test.
# shellcheck shell=bash
TUNORA_BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools zlib1g-dev libcdio-dev libcdio-paranoia-dev libasound2-dev
    libflac++-dev
    libssl-dev
)
TUNORA_RUN_PACKAGES=(
    xdg-utils ca-certificates
    libasound2-plugins
)
TUNORA_TEST_PACKAGES=(
    googletest libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
    python3 python3-aiosmtpd tinyproxy lighttpd libcddb2-dev curl pigz
    openssl libdiscid-dev python3-libdiscid
    xvfb xauth clang-format
    pulseaudio pulseaudio-utils
    dbus-daemon dbus playerctl openbox imagemagick
    weston qt6-wayland xdotool x11-utils
    at-spi2-core python3-pyatspi
    fonts-noto-cjk fonts-noto-core locales
    flac whipper
)

# Installs the packages named in "$@" that are missing. As root it runs apt-get; otherwise it
# prints the exact command to run and returns 1.
tunora_install_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Tunora needs these Debian packages; install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || return 1
    apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}
