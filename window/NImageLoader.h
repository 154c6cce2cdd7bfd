#pragma once
// Fills the preview without blocking the window: loads a picture, or counts the bytes below a local folder,
// on a detached thread and shows the result in the preview's controls. A job is stopped through its own
// pipe: the main thread writes "q" into it and closes its end, the thread polls the other end and closes
// that. A new request aborts the job before it; the result of an aborted job may still arrive, after the
// window moved on to another item, and is dropped.

#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NPVImageView;

// What a job's thread gets: the path, the end of the quit pipe it polls and closes, and the main thread's
// end that names the job.
class NILParam {
public:
    static std::unique_ptr<NILParam> ParamWithPath(const QString& path, const int pipe[2]);
    const QString& Path() const { return iPath; }
    int Pipe() const { return iPipe; }
    int SourcePipe() const { return iSourcePipe; }

private:
    QString iPath;
    int iPipe = -1;
    int iSourcePipe = -1;
};

// True when the descriptor holds a byte now and that byte is "q"; never waits.
bool QuitRequested(int fd);

class NImageLoader : public QObject {
public:
    // The controls stay the window's: the loader forgets any that goes.
    NImageLoader(NPVImageView* imageViewer, QLabel* dimTxtField, QLabel* sizeTxtField);
    ~NImageLoader() override;

    void LoadImageFromFile(const QString& path);
    void CalculateFolderSize(const QString& path);
    // Tells the running job to stop; its thread ends at its next poll.
    void Abort();
    bool IsRunning() const { return iCommPipe[1] != 0; }

    // The results, on the main thread: the job's write end, then the result when there is one.
    void SetImage(int sourcePipe, quint64 job, const std::optional<QImage>& image);
    void SetSize(int sourcePipe, quint64 job, const std::optional<QString>& text);

private:
    struct Job;
    void Start(const QString& path, void (*body)(Job*));
    static void ImageLoaderThread(Job* job);
    static void CalculateSizeThread(Job* job);
    // Hands the result to the loader on the main thread when it is still there, then closes the job's end
    // of the pipe and frees the job.
    static void EndJob(Job* job, const std::function<void(NImageLoader*, int, quint64)>& result);
    // Closes the write end when the result is the current job's.
    void JobEnded(int sourcePipe, quint64 job);
    bool IsCurrent(quint64 job) const;

    QPointer<NPVImageView> iImageViewer;
    QPointer<QLabel> iDimTtxField;
    QPointer<QLabel> iSizeTxtField;
    int iCommPipe[2] = {0, 0};
    // Descriptor numbers come back as soon as they are closed: a stale result could carry the number of
    // the current job's write end, so jobs are told apart by their serial number as well.
    quint64 iJob = 0;
    quint64 iNextJob = 0;
};
