#!/usr/bin/env bash
# Kestrow's two set-up commands, for a fresh Debian 12 machine as root (or with sudo):
#   bash tools/dev.sh run    install the build packages, build Kestrow and start it
#   bash tools/dev.sh test   install what the tests need, build with ASan+UBSan, run every test, then fuzz
#                            the listing parsers for 30 s
# Extra: bash tools/dev.sh tsan   the same tests under ThreadSanitizer (build-tsan/)
#        bash tools/dev.sh fuzz [seconds]   build the libFuzzer targets with clang (build-fuzz/) and run the
#                                           listing fuzzer for that long (default 60)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
top=$PWD

BUILD_PACKAGES=(cmake ninja-build ccache pkg-config g++ make qt6-base-dev libssl-dev libsqlite3-dev
    libcurl4-openssl-dev libxml2-dev libplist-dev openssl xdg-utils libcanberra-dev sound-theme-freedesktop
    libx11-dev libavahi-client-dev zip unzip qt6-multimedia-dev qt6-pdf-dev libburn-dev libisofs-dev libarchive-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev pure-ftpd openssh-server openssh-client apache2 xvfb xauth x11-utils imagemagick xdotool openbox clang
    libclang-rt-14-dev dbus-daemon avahi-daemon avahi-utils zip unzip ffmpeg desktop-file-utils trayer xorriso polkitd pkexec)

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        $SUDO apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# The S3 tests run s3rver, pinned with its lockfile in testenv/. A machine with node and npm from elsewhere
# keeps them: Debian's npm would conflict with that npm.
install_node_packages() {
    if ! command -v npm >/dev/null 2>&1; then
        install_packages nodejs npm
    fi
    (cd "$top/testenv" && npm ci --no-audit --no-fund --loglevel=error)
}

# One-time machine set-up the server tests rely on (idempotent).
# The SSH and SFTP tests log in as kestrowtest (testenv/support/SshServer.h). On a machine whose own sshd
# accepts passwords that account must not be a way in, so it stays locked, without a valid password, except
# while the tests run (with_test_account).
TEST_USER=kestrowtest
prepare_test_machine() {
    $SUDO mkdir -p -m 0755 /run/sshd
    if ! id -u "$TEST_USER" >/dev/null 2>&1; then
        $SUDO useradd -m -d "/home/$TEST_USER" -s /bin/sh "$TEST_USER"
    fi
    lock_test_account
}

# "*" is no password any input can match; -L marks the account locked as well.
lock_test_account() {
    $SUDO usermod -p '*' "$TEST_USER"
    $SUDO usermod -L "$TEST_USER"
}

# with_test_account <command...>: runs the command with the test account open for password logins. The
# password is made at random for this run, set on the account and handed to the tests in a 0600 file named
# by KESTROW_TEST_PASSWORD_FILE. The account is locked again when the command ends, also when it fails or
# the run is interrupted.
with_test_account() {
    local file status=0
    file=$(mktemp "${TMPDIR:-/tmp}/kestrow-test-password.XXXXXX")
    chmod 0600 "$file"
    # shellcheck disable=SC2064 # the file's name is fixed now
    trap "lock_test_account; rm -f '$file'" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
    openssl rand -hex 24 >"$file"
    # Made apart from usermod: a failed hash inside its argument would set an empty password, which lets
    # anyone in.
    local hash=
    hash=$(openssl passwd -6 -stdin <"$file") || true
    if [[ $hash == \$6\$* ]]; then
        $SUDO usermod -p "$hash" "$TEST_USER"
        KESTROW_TEST_PASSWORD_FILE=$file "$@" || status=$?
    else
        echo "no password could be made for $TEST_USER; the tests did not run" >&2
        status=1
    fi
    lock_test_account
    rm -f "$file"
    trap - EXIT INT TERM HUP
    return "$status"
}

# KESTROW_DEBUG_INFO sets the debug information of the builds (default -g). CI keeps line tables only (-g1):
# sanitizer reports still name file and line, and the thirty statically linked test programs take a
# fraction of the disk full debug information needs.
# The sanitizer test builds are optimised at -O1, as the sanitizers' own guides advise: the reports keep their
# stacks and the compiler spends about a third less time than at -O2. The fuzzer stays at -O2: its small
# build takes no longer, and it tries a tenth more inputs in its time.
debug_flags() { # debug_flags [sanitize]
    local level=-O2
    [ -z "${1:-}" ] || level=-O1
    echo "$level ${KESTROW_DEBUG_INFO:--g} -DNDEBUG"
}

# Builds go through ccache where it is installed and no other launcher is set: on a machine that keeps its
# cache between runs the second build compiles only what changed. An empty cache builds as without it.
launcher_flags() {
    if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null 2>&1; then
        echo "-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    fi
}
# The precompiled headers are taken from the cache only when their macros and times are not compared.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}

build() { # build <dir> <sanitize: "", address or thread> <tests ON|OFF> [target]
    # shellcheck disable=SC2046 # the launcher flags are words or nothing
    cmake -S "$top" -B "$top/$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(debug_flags "$2")" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(debug_flags "$2")" \
        $(launcher_flags) -DKESTROW_SANITIZE="$2" -DKESTROW_TESTS="$3" >/dev/null
    cmake --build "$top/$1" -j "${KESTROW_JOBS:-$(nproc)}" ${4:+--target "$4"}
}

# timed <phase> <command...>: the command, then how long the phase took, on stderr (CI watches these).
timed() {
    local phase=$1 start=$SECONDS
    shift
    "$@"
    echo "== $phase: $((SECONDS - start)) s" >&2
}

# Most tests wait on servers, timers and child programs rather than compute, so twice as many run at once as
# there are cores. The servers' port ranges are claimed across the test processes (testenv/support/
# LoopbackPort.h), so concurrent tests cannot be handed the same ports.
run_tests() { # run_tests <dir>
    cd "$top/$1"
    local jobs=${KESTROW_JOBS:-$(nproc)}
    ctest -j "$((jobs * 2))" --output-on-failure --timeout 300
}

# fuzz <seconds>: the listing fuzzer, built with clang in its own folder and run by its CMake target
# fuzz_listing from the seed corpus; new inputs stay in build-fuzz/corpus, crashes are written to build-fuzz/
# and fail the step.
fuzz() {
    local seconds=$1
    # shellcheck disable=SC2046 # the launcher flags are words or nothing
    cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(debug_flags)" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(debug_flags)" \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(launcher_flags) \
        -DKESTROW_SANITIZE=address -DKESTROW_TESTS=OFF -DKESTROW_FUZZ=ON \
        -DKESTROW_FUZZ_SECONDS="$seconds" >/dev/null
    cmake --build "$top/build-fuzz" -j "${KESTROW_JOBS:-$(nproc)}" --target fuzz_listing
}

# Sourced (for instance to try the account handling on a throwaway account), only the functions are defined.
[[ "${BASH_SOURCE[0]}" == "$0" ]] || return 0

case "${1:-}" in
run)
    install_packages "${BUILD_PACKAGES[@]}"
    # An empty sanitizer choice is the plain build.
    timed "run build" build build "" OFF kestrow
    exec "$top/build/bin/kestrow" "${@:2}"
    ;;
test)
    install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    install_node_packages
    prepare_test_machine
    timed "test build" build build-test address ON
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export LSAN_OPTIONS=suppressions=$top/testenv/lsan.supp
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    timed tests with_test_account run_tests build-test
    timed fuzz fuzz 30
    ;;
tsan)
    install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    install_node_packages
    prepare_test_machine
    build build-tsan thread ON
    # Qt is not built with ThreadSanitizer: its own helper threads (the raster painter fills large windows on
    # a thread pool) synchronise where the sanitizer cannot see; only the project's code is checked.
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
    with_test_account run_tests build-tsan
    ;;
fuzz)
    install_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev
    fuzz "${2:-60}"
    ;;
*)
    echo "usage: bash tools/dev.sh run|test|tsan|fuzz [seconds]" >&2
    exit 2
    ;;
esac
