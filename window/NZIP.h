#pragma once
// What the document's copy roads ask of a pane's archive object: the folder it shows, the member-list jobs
// that add files to the archive or take members out of it, and the server record and upload folder those
// jobs carry. Every job runs in the background and ends with the archive worker's message 4; a call answers
// only whether the job started.

#include <QString>

class CFileInfoList;
class CServerInfo;

// How members are taken out of an archive (UnpackFile's type).
enum EZipUnpack : int {
    kZipUnpackToFolder = 3,  // into a folder the user chose
    kZipUnpackForUpload = 7, // to a temporary place, uploaded to the server record's folder when done
};

class NZIP {
public:
    virtual ~NZIP() = default;
    // The entries of the archive folder the pane shows; null while it shows none.
    virtual const CFileInfoList* Listing() const = 0;
    // The folder shown inside the archive, ending in "/"; empty at the archive's top level.
    virtual QString Folder() const = 0;
    // Adds the files the list file names (one path relative to folder per line) to the archive.
    virtual bool AppendFile(const QString& listFile, const QString& folder) = 0;
    // Takes out the members the list file names (the whole archive without one) into destination, or to a
    // place of the archive's own without one.
    virtual bool UnpackFile(const QString& listFile, const QString& destination, int type) = 0;
    // The record is copied when given; uploadFolder replaces the upload folder, null clears it.
    virtual void SetServer(const CServerInfo* server, const char* uploadFolder) = 0;
    // Null when there is none.
    virtual const char* UploadFolder() const = 0;
    // Ends the running job; its worker still reports the end.
    virtual void Cancel() {}
    // The archive kind (1 and 4 take added files and deletions); 0 when unknown.
    virtual int Type() const { return 0; }
};
