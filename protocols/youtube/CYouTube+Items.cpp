// Deleting and renaming videos of the account.
#include "protocols/youtube/CYouTube.h"
#include "protocols/youtube/YTBridge.h"

#include <vector>

namespace {

constexpr int kItemPollMs = 200;

// The name without a folder in front: a renamed row may be given with its path.
QString LeafName(const QString& name) {
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : name.mid(slash + 1);
}

} // namespace

bool CYouTube::DeleteItems() {
    if (!items)
        return false;
    std::vector<FileInfoClass*> entries;
    FileInfoClass* entry = nullptr;
    int position = 0;
    while (items->GetNext(&entry, &position))
        if (entry != nullptr)
            entries.push_back(entry);
    if (entries.empty())
        return false;
    // A video the service refuses to delete does not keep the others: the command fails at its end with the
    // last refusal, so that the pane shows it and lists the folder again.
    bool failed = false;
    QString failure;
    for (FileInfoClass* item : entries) {
        if (ShouldStop())
            break;
        const YouTubeVideoObject* video = YouTubeVideoObject::Of(item);
        if (video == nullptr || !video->entry)
            continue;
        done = false;
        const QDateTime started = QDateTime::currentDateTime();
        const bool began = YTServiceDelete(service, video->entry, [this] { return GiveUp(); });
        if (!began || !PollDone(kItemPollMs, kFtpReplyErr, {}))
            return false;
        const bool refused = YTServiceHasError(service);
        const QString text = refused ? YTServiceErrorText(service) : QString();
        if (refused) {
            failed = true;
            failure = text;
        }
        AddHistoryEvent(XString(HistoryHost()), user, Utf8(item->name), kHistoryRemove,
                        refused ? kFtpReplyErr : 0, text.toUtf8().constData(), started,
                        QDateTime::currentDateTime());
    }
    if (failed) {
        state = kFtpReplyErr;
        SetReplyText(failure);
        return false;
    }
    ClearCommandParams();
    return true;
}

bool CYouTube::Rename(const char*, const char* to) {
    if (!items)
        return true;
    FileInfoClass* first = nullptr;
    FileInfoClass* second = nullptr;
    int position = 0;
    if (!items->GetNext(&first, &position) || !items->GetNext(&second, &position) || first == nullptr ||
        second == nullptr)
        return false;
    param1 = first->name;
    param2 = second->name;
    items->RemoveHead();
    items->RemoveHead();
    QString oldName = Utf8(param1);
    QString newName = to != nullptr ? QString::fromUtf8(to) : Utf8(param2);
    const auto find = [&](const QString& name) {
        const YouTubeVideoObject* found = nullptr;
        FileInfoClass* entry = nullptr;
        int at = 0;
        while (found == nullptr && items->GetNext(&entry, &at))
            if (entry != nullptr && Utf8(entry->name) == name)
                found = YouTubeVideoObject::Of(entry);
        return found;
    };
    // A title may hold a slash; only a name no video has is taken for a path.
    const YouTubeVideoObject* video = find(oldName);
    if (video == nullptr && oldName.contains(QLatin1Char('/'))) {
        oldName = LeafName(oldName);
        newName = LeafName(newName);
        video = find(oldName);
    }
    if (video == nullptr || !video->entry)
        return false;
    done = false;
    const QDateTime started = QDateTime::currentDateTime();
    if (!YTServiceRename(service, video->entry, newName, [this] { return GiveUp(); }) ||
        !PollDone(kItemPollMs, kFtpReplyErr, {}))
        return false;
    const bool refused = YTServiceHasError(service);
    const QString text = refused ? YTServiceErrorText(service) : QString();
    AddHistoryEvent(XString(HistoryHost()), user, oldName + QStringLiteral(" --> ") + newName, kHistoryRename,
                    refused ? kFtpReplyErr : 0, text.toUtf8().constData(), started,
                    QDateTime::currentDateTime());
    if (refused) {
        state = kFtpReplyErr;
        SetReplyText(text);
        return false;
    }
    return true;
}
