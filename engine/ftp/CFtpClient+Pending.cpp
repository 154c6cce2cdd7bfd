// Default bodies of the operations whose families are not built yet. Each fails with kStateNotImplemented,
// so a command that reaches one ends with an error instead of a false success. Whoever builds a family
// deletes its block here and defines the operations in the family's own file.

#include "engine/ftp/CFtpClient.h"

namespace {
bool NotImplemented(CFtpClient* client) {
    client->state = kStateNotImplemented;
    return false;
}
} // namespace

// ---- Uploads ----
bool CFtpClient::UploadItems(bool) {
    return NotImplemented(this);
}
bool CFtpClient::UploadFolderContents(const FSSpec*, const XString&, bool, bool, UInt64*) {
    return NotImplemented(this);
}
bool CFtpClient::UploadItem(CFileInfoList*, CFileInfoList*, const XString*) {
    return NotImplemented(this);
}
bool CFtpClient::MakeAndEnterFolder(bool*, const XString&, XString*) {
    return NotImplemented(this);
}
bool CFtpClient::UploadFile(const FSSpec*, CFStringRef, const char*, bool, UInt64, bool, const char*) {
    return NotImplemented(this);
}
bool CFtpClient::SendFile(const FSSpec*, CFStringRef, char*, UInt64) {
    return NotImplemented(this);
}

// ---- Server-to-server copy ----
bool CFtpClient::StartServerToServer() {
    return NotImplemented(this);
}
bool CFtpClient::ServerToServerCopy() {
    return NotImplemented(this);
}

// ---- Remote tree totals and folder synchronisation ----
UInt64 CFtpClient::GetTotalFilesSize(CFileInfoList*, int, bool*, const FSRef*, const char*, SInt64*,
                                     UInt64*) {
    NotImplemented(this);
    return 0;
}
bool CFtpClient::ExecuteSyncActions() {
    return NotImplemented(this);
}
