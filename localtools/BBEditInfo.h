#pragma once
// The record of one file open in an outside editor: the local file the editor opens (the temporary copy of
// a remote file, or the user's own local file), and for a remote file where it came from and how it moves.

#include "platform/files/FilesTypes.h"

#include <QVariantList>

#include <sys/types.h>

#include <memory>
#include <string>

class CFtpClient;
class CServerInfo;

struct BBEditInfo {
    BBEditInfo();
    // Copies of whatever is given; null pointers leave the field empty.
    BBEditInfo(const FSSpec* file, const CServerInfo* server, const char* remotePath, const char* displayPath,
               SInt16 transferType);
    ~BBEditInfo();
    BBEditInfo(const BBEditInfo&) = delete;
    BBEditInfo& operator=(const BBEditInfo&) = delete;

    void Clear();
    void SetFileList(const QVariantList* list, bool flag);
    // A copy of the record; null removes the held one.
    void SetServerInfo(const CServerInfo* server);
    void SetRemotePath(const char* path);
    bool IsRemote() const { return transferType > 0 && server != nullptr; }
    std::string LocalPath() const;

    // What the user sees of the edited file: "ftp://" ("sftp://" for SFTP) user@host/folder/name for a
    // remote one; a local one is shown by its path.
    static std::string RemoteDisplayPath(const CServerInfo& server, const std::string& folder,
                                         const std::string& name);

    bool listFlag = false; // set with the file list: a scripting request carrying a transfer
    CFtpClient* client = nullptr;
    BBEditInfo* previous = nullptr;
    BBEditInfo* next = nullptr;
    FSSpec file;
    std::unique_ptr<QVariantList> fileList;
    std::unique_ptr<CServerInfo> server; // null for a local file
    std::string remotePath;              // the remote folder the file came from; empty for a local file
    // The file's name as the server listed it, where the copy's name put into the server's encoding is not
    // that name (one that is no text there); empty otherwise.
    std::string remoteName;
    std::string displayPath;
    SInt16 transferType = 0; // 1 to 3 for a remote file, 0 for a local one
    // The process that asked for this widget upload, answered once when the window closes; 0 for none.
    pid_t widgetPid = 0;
};
