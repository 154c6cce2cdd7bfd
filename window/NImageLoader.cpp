/*
 * Runs each picture load or folder byte count on its own detached thread, with a Job that carries
 * the path, a serial number and a guarded pointer back to the loader. Start aborts the job before
 * it, opens a fresh pipe and starts the thread, which polls the pipe's read end for "q" while it
 * works. When the work ends, EndJob hands the result to the main thread and waits for it, then
 * closes the read end and frees the job. SetImage and SetSize show a result only if it belongs to
 * the current job, and JobEnded then closes the write end; a nonzero iCommPipe[1] marks that a job
 * is running.
 */
#include "window/NImageLoader.h"

#include "foundation/files/CMacFSFinder.h"
#include "window/NBrowser.h"
#include "window/NPVImageView.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The file is read in pieces of at most this many bytes, so a quit request is seen between pieces.
constexpr size_t kReadPiece = 65536;
// A path of this many bytes or more is not read, and the job reports no image.
constexpr int kMaxPathBytes = 512;

// The main thread runs the call while the job waits. The application outlives every window, so the call
// always has somewhere to run; the loader it is for may have gone meanwhile.
void RunOnMainThread(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    // The job's thread blocks until the main thread has run the call, so whatever the call
    // captures by reference stays alive throughout.
    QMetaObject::invokeMethod(app, call, Qt::BlockingQueuedConnection);
}

} // namespace

struct NImageLoader::Job {
    std::unique_ptr<NILParam> param;
    quint64 serial = 0;
    bool wantsImage = false;
    // Becomes null once the loader is destroyed, and EndJob then skips the result.
    QPointer<NImageLoader> loader; // read on the main thread only
};

// The read end goes to the thread; the write end stays with the main thread and names the job.
std::unique_ptr<NILParam> NILParam::ParamWithPath(const QString& path, const int pipe[2]) {
    auto param = std::make_unique<NILParam>();
    param->iPath = path;
    param->iPipe = pipe[0];
    param->iSourcePipe = pipe[1];
    return param;
}

bool QuitRequested(int fd) {
    if (fd < 0)
        return false;
    // poll, not select: a program with many files open hands out descriptors past what select can watch.
    pollfd probe{fd, POLLIN, 0};
    if (poll(&probe, 1, 0) <= 0 || (probe.revents & POLLIN) == 0)
        return false;
    char byte = 0;
    // Any byte other than "q" is read and dropped.
    return read(fd, &byte, 1) == 1 && byte == 'q';
}

NImageLoader::NImageLoader(NPVImageView* imageViewer, QLabel* dimTxtField, QLabel* sizeTxtField)
    : iImageViewer(imageViewer), iDimTtxField(dimTxtField), iSizeTxtField(sizeTxtField) {}

NImageLoader::~NImageLoader() {
    Abort();
    iImageViewer = nullptr;
}

void NImageLoader::LoadImageFromFile(const QString& path) {
    Start(path, &NImageLoader::ImageLoaderThread);
}

void NImageLoader::CalculateFolderSize(const QString& path) {
    Start(path, &NImageLoader::CalculateSizeThread);
}

void NImageLoader::Abort() {
    // A write end of 0 means that no job is running.
    if (iCommPipe[1] == 0)
        return;
    const char quit = 'q';
    ssize_t written;
    do
        written = write(iCommPipe[1], &quit, 1);
    while (written < 0 && errno == EINTR);
    close(iCommPipe[1]);
    iCommPipe[1] = 0;
    // Any result still on its way from this job no longer counts as current.
    iJob = 0;
}

void NImageLoader::Start(const QString& path, void (*body)(Job*)) {
    Abort();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    iCommPipe[0] = ends[0];
    iCommPipe[1] = ends[1];
    // Serials start at 1, so 0 means no job.
    iJob = ++iNextJob;
    auto* job = new Job;
    job->param = NILParam::ParamWithPath(path, ends);
    job->serial = iJob;
    // Without a viewer the file is still read, but it is not decoded.
    job->wantsImage = iImageViewer != nullptr;
    job->loader = this;
    std::thread(body, job).detach();
}

void NImageLoader::ImageLoaderThread(Job* job) {
    const int quit = job->param->Pipe();
    const std::string path = job->param->Path().toStdString();
    std::optional<QImage> image;
    char* buffer = nullptr;
    size_t size = 0;
    size_t got = 0;
    bool stopped = false;
    int file = -1;
    struct stat st {};
    // A picture reached through a link is read to the size of the file it leads to.
    if (path.size() < kMaxPathBytes && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        size = static_cast<size_t>(st.st_size);
        // At least one byte is allocated, so an empty file still opens; its loop then stops at
        // once with nothing read.
        buffer = static_cast<char*>(std::malloc(size > 0 ? size : 1));
        if (buffer != nullptr)
            file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (file >= 0) {
        for (;;) {
            pollfd ends[2] = {{file, POLLIN, 0}, {quit, POLLIN, 0}};
            const int ready = poll(ends, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            if (ends[1].revents & POLLIN) {
                char byte = 0;
                // Any other byte is dropped and the loop goes on.
                if (read(quit, &byte, 1) == 1 && byte == 'q') {
                    stopped = true;
                    break;
                }
            }
            if (ends[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (got >= size)
                    break;
                // For example, a 150000-byte file is read as 65536, 65536 and 18928 bytes.
                const ssize_t n = read(file, buffer + got, std::min(kReadPiece, size - got));
                if (n < 0 && errno == EINTR)
                    continue;
                // At end of file or on an error, reading stops and whatever was read so far is
                // decoded.
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
        }
    }
    if (file >= 0)
        close(file);
    if (!stopped && got > 0 && job->wantsImage) {
        QImage made = QImage::fromData(reinterpret_cast<const uchar*>(buffer), static_cast<int>(got));
        // Decoding can take a while, so a quit request sent meanwhile drops the image.
        if (!QuitRequested(quit) && !made.isNull())
            image = std::move(made);
    }
    std::free(buffer);
    EndJob(job, [&image](NImageLoader* loader, int source, quint64 serial) {
        loader->SetImage(source, serial, image);
    });
}

void NImageLoader::CalculateSizeThread(Job* job) {
    const int quit = job->param->Pipe();
    const std::string path = job->param->Path().toStdString();
    std::optional<QString> text;
    CMacFSFinder finder;
    finder.SetCounts(0, 0);
    finder.context = const_cast<int*>(&quit);
    // The finder asks at each item whether to stop; `context` points to `quit`, which outlives
    // CountPath.
    finder.callback = [](void* context, const FSSpec*) { return QuitRequested(*static_cast<int*>(context)); };
    const UInt64 total = finder.CountPath(path.c_str());
    // A stopped count gives no text, and SetSize then only ends the job.
    if (total != CMacFSFinder::kCountStopped) {
        QString made = NBrowser::ConvertSize(total);
        if (!QuitRequested(quit))
            text = std::move(made);
    }
    EndJob(job, [&text](NImageLoader* loader, int source, quint64 serial) {
        loader->SetSize(source, serial, text);
    });
}

void NImageLoader::EndJob(Job* job, const std::function<void(NImageLoader*, int, quint64)>& result) {
    RunOnMainThread([job, &result] {
        if (NImageLoader* loader = job->loader)
            result(loader, job->param->SourcePipe(), job->serial);
    });
    // The read end is closed only after the main thread has finished; the write end is closed by
    // JobEnded or Abort.
    close(job->param->Pipe());
    delete job;
}

void NImageLoader::SetImage(int sourcePipe, quint64 job, const std::optional<QImage>& image) {
    if (image && IsCurrent(job)) {
        if (iImageViewer != nullptr)
            iImageViewer->SetImage(*image);
        if (iDimTtxField != nullptr)
            iDimTtxField->setText(QString::asprintf("%d x %d", image->width(), image->height()));
    }
    // Runs whether or not the result was shown.
    JobEnded(sourcePipe, job);
}

void NImageLoader::SetSize(int sourcePipe, quint64 job, const std::optional<QString>& text) {
    if (text && IsCurrent(job) && iSizeTxtField != nullptr)
        iSizeTxtField->setText(*text);
    JobEnded(sourcePipe, job);
}

bool NImageLoader::IsCurrent(quint64 job) const {
    // For example, job 3 is aborted and job 4 starts: job 3's late result carries serial 3, not 4,
    // and is dropped.
    return job != 0 && job == iJob && iCommPipe[1] != 0;
}

void NImageLoader::JobEnded(int sourcePipe, quint64 job) {
    // Both the serial and the write end must match, since a reused descriptor number alone could
    // match a stale job.
    if (!IsCurrent(job) || sourcePipe != iCommPipe[1])
        return;
    close(iCommPipe[1]);
    iCommPipe[1] = 0;
    iJob = 0;
}
