// The copy button of an offscreen main window against pure-ftpd on loopback: one 512 MiB file uploaded and
// downloaded through the transfer manager, and with "curl -T" / "curl" in the same run, alternating, three
// times each; the longest gap between ticks of a 10 ms timer while the window's transfers run; and the time
// from pressing copy with 100,000 local files chosen until the job is handed to the manager (a recording
// one here, so that no server takes part).
#include "bench/support/BenchSupport.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "queue/NMTM.h"
#include "queue/QueueConstants.h"
#include "testenv/support/ChildProcess.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/TakingTransferManager.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileBytes = 512ull << 20;
constexpr int kRounds = 3;
constexpr int kHandoverFiles = 100000;

bool MakePayload(const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    const std::string block = bench::PatternBytes(1 << 20, 11);
    for (uint64_t done = 0; done < kFileBytes; done += block.size())
        std::fwrite(block.data(), 1, block.size(), out);
    return std::fclose(out) == 0;
}

bool Wait(const std::function<bool()>& done, int ms) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Writes the disk still owes for the folder's file system, so that no timed run pays for the file the
// run before it left in memory.
void SettleWriteback(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// The server of a stopped run, stopped with it rather than left behind.
std::atomic<testenv::PureFtpdServer*> gServer{nullptr};

// The scratch folder holds two 512 MiB files: it goes however the program ends, a stop by SIGINT or SIGTERM
// included (a thread of its own waits for them, as nothing else is safe to do in a signal handler).
class ScratchFolder {
public:
    explicit ScratchFolder(std::string path) : path(std::move(path)) {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        // Before any other thread starts, so that all of them leave the two signals to the waiting one.
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        std::thread([stops, folder = this->path] {
            int signal = 0;
            if (sigwait(&stops, &signal) != 0)
                return;
            if (testenv::PureFtpdServer* server = gServer.load())
                server->Stop();
            // The window may still be adding files of its own (its caches): try until the folder is gone.
            for (int attempt = 0; attempt < 50 && fs::exists(folder); ++attempt) {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
                if (fs::exists(folder))
                    usleep(20000);
            }
            _exit(128 + signal);
        }).detach();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    const std::string path;
};

uint64_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

class Bench {
public:
    explicit Bench(NDocument& document, NMTM& manager, testenv::PureFtpdServer& server)
        : document(document), manager(manager), server(server) {}

    NFileBrowser* Left() const { return document.WC()->iLTab->SelectedTab()->FBrowser(); }
    NFileBrowser* Right() const { return document.WC()->iRTab->SelectedTab()->FBrowser(); }

    bool Show(NFileBrowser* pane, const std::string& folder) {
        document.RefreshBrowserAndCombo(pane, QString::fromStdString(folder));
        return Wait([&] { return pane->iCurrentPathString == QString::fromStdString(folder); }, 60000);
    }
    bool Choose(NFileBrowser* pane, const char* name) {
        NFileBrowserRow* row = pane->GetRowNamed(QString::fromLatin1(name));
        if (row == nullptr)
            return false;
        pane->UnselectAll();
        pane->SelectRows({row});
        return true;
    }
    // Presses copy and runs the loop until the manager's row is done: seconds, negative on failure.
    double CopyThroughManager(NFileBrowser* source) {
        manager.RemoveFinished();
        ticking = true;
        lastTick = bench::Seconds();
        const double start = bench::Seconds();
        document.UpDownCopy(source);
        const bool finished = Wait(
            [&] { return manager.Count() == 1 && queue::IsFinished(manager.RowAt(0)->State()); }, 600000);
        const double seconds = bench::Seconds() - start;
        Tick(); // a block that ended with the row is a gap too, though no tick came after it
        ticking = false;
        return finished && manager.RowAt(0)->State() == queue::kRowDone ? seconds : -1;
    }
    void Tick() {
        const double now = bench::Seconds();
        if (ticking)
            maxStallMs = std::max(maxStallMs, (now - lastTick) * 1000);
        lastTick = now;
    }

    NDocument& document;
    NMTM& manager;
    testenv::PureFtpdServer& server;
    bool ticking = false;
    double lastTick = 0;
    double maxStallMs = 0;
};

double CurlOnce(const testenv::PureFtpdServer& server, bool upload, const std::string& local) {
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const std::string login = server.User() + ":" + server.Password();
    const double start = bench::Seconds();
    const int rc =
        upload ? testenv::RunProgram({"curl", "-s", "-S", "-T", local, "--user", login, base + "curl.bin"})
               : testenv::RunProgram({"curl", "-s", "-S", "-o", local, "--user", login, base + "payload.bin"});
    const double seconds = bench::Seconds() - start;
    return rc == 0 ? seconds : -1;
}

int Fail(const char* what) {
    std::fprintf(stderr, "window_transfer: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Settings, caches and traces go into a scratch home, not the user's.
    const ScratchFolder scratch(bench::MakeScratchFolder("kestrow-window-transfer"));
    const std::string& home = scratch.path;
    if (home.empty())
        return Fail("no scratch folder");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    QApplication app(argc, argv);
    testenv::PureFtpdServer server;
    if (!server.Start())
        return Fail(server.Error().c_str());
    gServer = &server;
    const std::string up = home + "/up", down = home + "/down", many = home + "/many";
    for (const std::string& folder : {up, down, many})
        fs::create_directories(folder);
    if (!MakePayload(up + "/payload.bin"))
        return Fail("cannot write the payload");

    int status = 0;
    {
        // The one manager, made before the document as the program makes it.
        std::unique_ptr<NMTM> manager = NMTM::Init();
        if (!manager)
            return Fail("no transfer manager");
        NMain::Shared()->iMTM = manager.get();
        NDocument document;
        document.MakeWindowControllers();
        document.WC()->Window()->resize(1000, 600);
        document.WC()->Window()->show();
        Bench bench(document, *manager, server);
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { bench.Tick(); });
        ticker.start(10);

        CServerInfo record;
        record.addr = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
        record.user = server.User().c_str();
        record.pass = server.Password().c_str();
        record.name = CString("Bench server");
        record.remote = CString("/");
        NFileBrowser* remote = bench.Right();
        document.ConnectFtpClient(remote, &record, kConnectNew);
        if (!Wait([&] { return remote->iAsyncCommand == kCmdIdle && remote->Type() == kPaneRemote; }, 30000))
            return Fail("no connection");

        std::vector<double> windowUp, windowDown, curlUp, curlDown;
        const std::string onServer = server.Root() + "/payload.bin";
        for (int round = 0; round < kRounds && status == 0; ++round) {
            // Each round starts on empty places, so that no overwrite question waits.
            fs::remove(onServer);
            fs::remove(down + "/payload.bin");
            if (!bench.Show(bench.Left(), up) || !bench.Choose(bench.Left(), "payload.bin"))
                return Fail("the payload is not shown");
            SettleWriteback(home);
            const double a = bench.CopyThroughManager(bench.Left());
            // curl's targets start absent too: a file written over is truncated first, which costs the
            // disk's time on close.
            fs::remove(server.Root() + "/curl.bin");
            SettleWriteback(home);
            const double b = CurlOnce(server, true, up + "/payload.bin");
            if (a <= 0 || b <= 0 || SizeOf(onServer) != kFileBytes ||
                SizeOf(server.Root() + "/curl.bin") != kFileBytes)
                return Fail("an upload failed");
            windowUp.push_back(a);
            curlUp.push_back(b);

            if (!Wait([&] { return remote->iAsyncCommand == kCmdIdle &&
                                   remote->GetRowNamed(QStringLiteral("payload.bin")) != nullptr; },
                      30000) ||
                !bench.Choose(remote, "payload.bin") || !bench.Show(bench.Left(), down))
                return Fail("the uploaded file is not listed");
            SettleWriteback(home);
            const double c = bench.CopyThroughManager(remote);
            fs::remove(down + "/curl.bin");
            SettleWriteback(home);
            const double d = CurlOnce(server, false, down + "/curl.bin");
            if (c <= 0 || d <= 0 || SizeOf(down + "/payload.bin") != kFileBytes ||
                SizeOf(down + "/curl.bin") != kFileBytes)
                return Fail("a download failed");
            windowDown.push_back(c);
            curlDown.push_back(d);
        }
        ticker.stop();

        // The hand-over of 100,000 local files to the manager.
        for (int i = 0; i < kHandoverFiles; ++i) {
            const std::string path = many + "/file" + std::to_string(i) + ".dat";
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd >= 0)
                close(fd);
        }
        NFileBrowser* local = bench.Left();
        if (!bench.Show(local, many) ||
            !Wait([&] { return local->iNodes.size() >= static_cast<size_t>(kHandoverFiles); }, 120000))
            return Fail("the 100,000 files are not shown");
        // The manager that takes the 100,000-file job notes when it arrived and runs nothing.
        testenv::TakingTransferManager clock;
        document.iTransferQueue = &clock;
        local->SelectAll();
        QApplication::processEvents();
        const auto pressed = std::chrono::steady_clock::now();
        // As the copy button does with the 100,000-file pane as the window's chosen side.
        document.UpDownCopy(local);
        const bool arrived = !clock.jobs.empty();
        const int items = arrived ? clock.jobs.front().items : 0;
        const double handoverMs =
            arrived ? std::chrono::duration<double, std::milli>(clock.jobs.front().arrived - pressed).count() : -1;
        document.iTransferQueue = manager.get();

        const double mib = static_cast<double>(kFileBytes) / (1 << 20);
        const double wu = mib / bench::Median(windowUp), wd = mib / bench::Median(windowDown);
        const double cu = mib / bench::Median(curlUp), cd = mib / bench::Median(curlDown);
        std::printf("window_upload_mib_s=%.1f\n", wu);
        std::printf("window_download_mib_s=%.1f\n", wd);
        std::printf("curl_upload_mib_s=%.1f\n", cu);
        std::printf("curl_download_mib_s=%.1f\n", cd);
        std::printf("window_upload_ratio_vs_curl=%.3f\n", wu / cu);
        std::printf("window_download_ratio_vs_curl=%.3f\n", wd / cd);
        std::printf("main_thread_max_stall_ms=%.1f\n", bench.maxStallMs);
        std::printf("copy_100k_handover_items=%d\n", items);
        std::printf("copy_100k_handover_ms=%.1f\n", handoverMs);
        if (items != kHandoverFiles)
            status = 1;
        document.WC()->Window()->hide();
    }
    NMain::Shared()->iMTM = nullptr;
    gServer = nullptr;
    server.Stop();
    return status;
}
