// A burst of trace lines into a pane's trace with the main window's view shown, and the rebuild of that view
// from a long session's trace file when its pane becomes the active one again.
#include "bench/support/BenchSupport.h"
#include "window/NTrace.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
constexpr int kLines = 100000;
constexpr int kLineBytes = 80; // with the kind byte and the line end
constexpr double kRebindFileBytes = 50 * bench::kMiB;
} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string root = bench::MakeScratchFolder("trace_burst");
    if (root.empty()) {
        std::fprintf(stderr, "trace_burst: no scratch folder\n");
        return 1;
    }
    const QString folder = QString::fromStdString(root);
    QPlainTextEdit view;
    view.resize(900, 300);
    view.show();
    QApplication::processEvents();

    // Replies and commands in turn, as a session traces them.
    std::vector<std::string> lines;
    for (int kind : {3, 4}) {
        std::string line(1, static_cast<char>(kind));
        line += kind == 3 ? "226 " : "RETR ";
        line.resize(kLineBytes - 2, 'x');
        lines.push_back(line + "\r\n");
    }

    double linesPerSecond = 0;
    {
        NTrace trace(folder);
        trace.SetTextField(&view);
        const double start = bench::Seconds();
        for (int i = 0; i < kLines; ++i)
            trace.AppendText(lines[static_cast<size_t>(i % 2)].c_str());
        QApplication::processEvents();
        linesPerSecond = kLines / (bench::Seconds() - start);
        trace.SetTextField(nullptr);
    }

    std::vector<double> rebinds;
    {
        NTrace trace(folder);
        const long records = static_cast<long>(kRebindFileBytes / (kLineBytes - 1 + 6));
        for (long i = 0; i < records; ++i)
            trace.AppendText(lines[static_cast<size_t>(i % 2)].c_str());
        for (int run = 0; run < 5; ++run) {
            trace.SetTextField(nullptr);
            view.clear();
            const double start = bench::Seconds();
            trace.SetTextField(&view);
            QApplication::processEvents();
            rebinds.push_back((bench::Seconds() - start) * 1000.0);
        }
        trace.SetTextField(nullptr);
    }

    std::printf("trace_burst lines=%d line_bytes=%d rebind_file_mib=50\n", kLines, kLineBytes);
    std::printf("trace_lines_per_s=%.0f\n", linesPerSecond);
    std::printf("trace_rebind_50mib_ms=%.1f\n", bench::Median(rebinds));
    bench::RunTool({"rm", "-rf", root}, true);
    return 0;
}
