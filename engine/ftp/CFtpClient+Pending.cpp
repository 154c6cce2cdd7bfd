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

// ---- Connect, TLS and login ----
bool CFtpClient::Connect(int) {
    return NotImplemented(this);
}
bool CFtpClient::Login() {
    return NotImplemented(this);
}
bool CFtpClient::QuerySystem(XString*) {
    return NotImplemented(this);
}

// ---- Current folder, folders, files and other one-step commands ----
bool CFtpClient::Disconnect() {
    return NotImplemented(this);
}
bool CFtpClient::GetCurrentDir(XString*) {
    return NotImplemented(this);
}
bool CFtpClient::ChangeDir(const char*) {
    return NotImplemented(this);
}
bool CFtpClient::ChangeDirAndPwd() {
    return NotImplemented(this);
}
bool CFtpClient::ChangeDirUp() {
    return NotImplemented(this);
}
bool CFtpClient::MakeDir(const char*) {
    return NotImplemented(this);
}
bool CFtpClient::MoveItems() {
    return NotImplemented(this);
}
bool CFtpClient::DeleteItems() {
    return NotImplemented(this);
}
bool CFtpClient::Rename(const char*, const char*) {
    return NotImplemented(this);
}
bool CFtpClient::Noop() {
    return NotImplemented(this);
}
bool CFtpClient::SetPermissions(const char*, const char*) {
    return NotImplemented(this);
}
bool CFtpClient::SetOwner() {
    return NotImplemented(this);
}
bool CFtpClient::ApplyDefaultPermissionsToList(CFileInfoList*, bool, bool*) {
    return NotImplemented(this);
}
bool CFtpClient::ApplyDefaultPermissions(FileInfoClass*, bool*) {
    return NotImplemented(this);
}
bool CFtpClient::QueryItemSizeText() {
    return NotImplemented(this);
}
bool CFtpClient::DeleteFile(const char*) {
    return NotImplemented(this);
}
bool CFtpClient::RemoveDir(const char*) {
    return NotImplemented(this);
}
bool CFtpClient::EndTransfer(bool, int, bool) {
    return NotImplemented(this);
}
bool CFtpClient::GetRemoteSize(const char*, UInt64*) {
    return NotImplemented(this);
}

// ---- Folder size, find, raw commands and the other dispatcher commands ----
bool CFtpClient::CalculateFolderSize(const char*, UInt64*, bool*, const FSRef*, UInt64*) {
    return NotImplemented(this);
}
bool CFtpClient::SizesOfItems() {
    return NotImplemented(this);
}
bool CFtpClient::FindFiles() {
    return NotImplemented(this);
}
bool CFtpClient::RawCommand() {
    return NotImplemented(this);
}
bool CFtpClient::SiteUmask() {
    return NotImplemented(this);
}
bool CFtpClient::SetDefaultPermissions() {
    return NotImplemented(this);
}
bool CFtpClient::ListSubfolder() {
    return NotImplemented(this);
}
bool CFtpClient::SyncDownloadTotals() {
    return NotImplemented(this);
}

// ---- Downloads and receiving one file ----
bool CFtpClient::DownloadItems(bool) {
    return NotImplemented(this);
}
bool CFtpClient::ReceiveFile(const char*, CFStringRef, const FSRef*, const char*, UInt64, bool,
                             const UTCDateTime*, const char*) {
    return NotImplemented(this);
}
bool CFtpClient::DownloadFolder(CFileInfoList*, const FSRef*, int, CFStringRef, const char*, bool) {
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
