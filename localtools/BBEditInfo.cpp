/*
 * Holds one externally edited file's record. The constructor and setters take copies of
 * everything, so the record owns its server record, its file list and its strings, while client
 * and the previous/next links are only pointed to. Clear drops the owned data but keeps file,
 * transferType and the links.
 */
#include "localtools/BBEditInfo.h"

#include "engine/EngineConstants.h"
#include "engine/serverinfo/CServerInfo.h"
#include "platform/files/FileRefs.h"

BBEditInfo::BBEditInfo() = default;

BBEditInfo::BBEditInfo(const FSSpec* spec, const CServerInfo* serverInfo, const char* remote,
                       const char* display, SInt16 type)
    : transferType(type) {
    if (spec != nullptr)
        file = *spec;
    if (serverInfo != nullptr)
        server = std::make_unique<CServerInfo>(*serverInfo);
    if (remote != nullptr)
        remotePath = remote;
    if (display != nullptr)
        displayPath = display;
}

BBEditInfo::~BBEditInfo() {
    Clear();
}

void BBEditInfo::Clear() {
    server.reset();
    remotePath.clear();
    remoteName.clear();
    displayPath.clear();
    fileList.reset();
}

void BBEditInfo::SetFileList(const QVariantList* list, bool flag) {
    // The list is copied, and null removes the held one.
    fileList.reset(list != nullptr ? new QVariantList(*list) : nullptr);
    listFlag = flag;
}

void BBEditInfo::SetServerInfo(const CServerInfo* serverInfo) {
    // An existing record is assigned in place rather than reallocated.
    if (serverInfo == nullptr)
        server.reset();
    else if (server)
        *server = *serverInfo;
    else
        server = std::make_unique<CServerInfo>(*serverInfo);
}

void BBEditInfo::SetRemotePath(const char* path) {
    remotePath = path != nullptr ? path : "";
}

std::string BBEditInfo::LocalPath() const {
    return FSSpecPath(file);
}

std::string BBEditInfo::RemoteDisplayPath(const CServerInfo& server, const std::string& folder,
                                          const std::string& name) {
    std::string url = server.protocol == kServerProtocolSftp ? "sftp://" : "ftp://";
    url += server.user.Text() != nullptr ? server.user.Text() : "";
    url += '@';
    url += server.addr.Text() != nullptr ? server.addr.Text() : "";
    if (folder.empty() || folder.front() != '/')
        url += '/';
    url += folder;
    if (!url.empty() && url.back() != '/')
        url += '/';
    url += name;
    return url;
}
