#include "testenv/support/TestHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace testenv {

namespace {
std::string gHome;

void RemoveHome() {
    if (!gHome.empty() && std::getenv("KESTROW_KEEP_TEST_HOME") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(gHome, ec);
    }
}
} // namespace

void UseTemporaryHome() {
    if (!gHome.empty())
        return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrow-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    gHome = tmpl;
    const std::filesystem::path home(gHome);
    struct Var {
        const char* name;
        const char* sub;
    };
    for (const Var& v : {Var{"XDG_CONFIG_HOME", ".config"}, Var{"XDG_CACHE_HOME", ".cache"},
                         Var{"XDG_DATA_HOME", ".local/share"}, Var{"XDG_STATE_HOME", ".local/state"}}) {
        std::filesystem::create_directories(home / v.sub);
        setenv(v.name, (home / v.sub).c_str(), 1);
    }
    setenv("HOME", gHome.c_str(), 1);
    // The user's session bus and sound server are found through these: a test run from a desktop would
    // otherwise post its notifications there and ring its bells. A test that needs a bus starts its own.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    // No sound backend either: the ALSA one fails without a sound card and is unloaded again, and the leak
    // checker then trips over the thread-local storage its library left behind. Tests check what was asked
    // to play, never what was heard.
    setenv("CANBERRA_DRIVER", "none", 1);
    // The user's temporary folder is shared by every process of a user: tests of two suites running at once
    // (two build folders) would otherwise write the same target names there.
    // Servers that run as the test account keep their folders there, so it stays as open as /tmp itself.
    std::filesystem::create_directories(home / "tmp");
    chmod(gHome.c_str(), 0711);
    chmod((home / "tmp").c_str(), 01777);
    setenv("TMPDIR", (home / "tmp").c_str(), 1);
    std::atexit(RemoveHome);
}

const std::string& TemporaryHome() {
    return gHome;
}

} // namespace testenv
