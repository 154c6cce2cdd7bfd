#pragma once
// A pane's protocol trace: every line its client traces, coloured by its kind, written to the pane's own
// trace file and shown in up to two views: the main window's trace view while the pane is the active one,
// and the trace window. A view can be rebuilt from the file, which keeps the whole session.

#include "window/NTextViewer.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>

#include <cstdint>
#include <cstdio>
#include <vector>

class NRawTextView;

// Line kinds of a trace; a kind outside the table keeps the look of the line before it.
enum ETraceLineKind : int {
    kTraceLineNote = 1,
    kTraceLineReply = 3,
    kTraceLineCommand = 4,
    kTraceLineConnection = 5,
    kTraceLineProgress = 6,
    kTraceLineError = 7,
    kTraceLineInfo = 8,
    kTraceLineConsole = 98,
    kTraceLineGrey = 99,
};

// A view holds at most about this many characters: past it, the oldest are cut.
inline constexpr int kTraceViewLimit = 50000;
inline constexpr int kTraceViewCut = 2000;
// The length field of a record has four digits.
inline constexpr size_t kTraceRecordMaxBytes = 9999;

// A traced text as a view shows it: the client's lines end in CR LF, its progress notes in a lone CR, and
// both become one line break.
QString TraceViewText(const char* text);

struct TraceRecord {
    int kind = 0;
    QByteArray text;
};

// The trace file's records: "%02u%04u" (kind, byte length) and the UTF-8 text. A text too long for one
// record goes as several of the same kind, cut between characters.
namespace tracefile {
bool WriteRecord(std::FILE* file, int kind, const QByteArray& text);
// The records from the start of the file up to one cut short.
std::vector<TraceRecord> ReadAll(const QString& path);
// The last whole records whose texts together hold at most `limit` bytes.
std::vector<TraceRecord> ReadTail(const QString& path, size_t limit);
// Removes the "trace." files of the folder that no live trace holds.
void RemoveAbandoned(const QString& folder);
} // namespace tracefile

class NTrace : public NTextViewer {
public:
    // The trace file goes into the folder (made when missing); without one, lines are only shown.
    NTrace();
    explicit NTrace(const QString& cacheFolder);
    ~NTrace() override;

    // The first byte is the kind, the rest the text; shorter strings are ignored.
    void AppendText(const char* text);
    void AppendText(const char* text, int kind);
    void AppendText(const QString& text, int kind) { AppendText(text.toUtf8().constData(), kind); }
    void AppendTextToTextField(const char* text, int kind);
    void SetStyle(int kind);
    // Follows the end of the text only when the view was at its end; answers the view's text length.
    unsigned SetScroller(QPlainTextEdit* view, bool wasAtEnd);
    void SetEditAttributes(QPlainTextEdit* view);
    // Binds the main window's trace view (nullptr unbinds) and rebuilds it from the file.
    void SetTextField(QPlainTextEdit* view);
    void ReadFromFile();
    // Empties the views and shows the banner; the file keeps its lines.
    void ClearTrace();
    // Lets go of the file's descriptors until the next line comes; the file keeps its lines. A queue keeps
    // the traces of thousands of finished rows, and a process has only so many descriptors.
    void CloseFile();
    // The console that shows this pane's raw output (kind 98); nullptr for none.
    void SetRawCmdField(NRawTextView* console);
    NRawTextView* RawCmdField() const;

    // The trace window.
    void Open() override;
    void Detach();
    void WindowWillClose() override;

    QPlainTextEdit* TextField() const { return iAlternateEdit; }
    const QString& TracePath() const { return iXRTFPath; }
    // The texts written so far, read back from the file, without their line ends.
    QStringList Lines();
    QTextCharFormat CurrentFormat() const { return iAttrDict; }
    static QString Banner();

private:
    void Init(const QString& cacheFolder);
    void SetTracePath(const QString& cacheFolder);
    void Release();
    void LoadTraceWindow();
    void FlushFile();
    // The file's tail into the view, after what it holds.
    void ReadFromXRTF(QPlainTextEdit* view);
    void ShowBanner();

    unsigned iTextLength = 0;
    QTextCharFormat iAttrDict;
    bool iAutoScroll = true;
    QPointer<QPlainTextEdit> iAlternateEdit;
    QFont iFont, iFontBold, iFontBig, iFontError;
    bool iFontsSet = false;
    QString iXRTFPath;
    std::FILE* iFileHandle = nullptr;
    int iLockFd = -1;
    QPointer<NRawTextView> iRawCmdField;
    int iCurrentFormat = 0;
};
