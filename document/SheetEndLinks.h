#pragma once
// The neighbours some sheet ends hand their work to, whose classes come later: the pane's archive maker,
// the droplet maker and the outside editor. Each is a null pointer until its owner installs one; an end
// whose neighbour is missing does nothing, as no sheet can reach it before then.

#include <QString>
#include <QStringList>

#include <memory>

class NFileBrowser;
struct BBEditInfo;

// The pane's archive object.
class NZipLink {
public:
    virtual ~NZipLink() = default;
    // Creates the archive at destination from the members (paths relative to folder); false when it could
    // not start. params: the compression level, then the password when one is to be used.
    virtual bool Create(NFileBrowser* pane, const QStringList& members, const QString& folder, int type,
                        const QString& destination, const QStringList& params) = 0;
    // Extracts the whole archive into folder.
    virtual bool Unpack(NFileBrowser* pane, const QString& archive, const QString& folder, int type) = 0;
};

// Makes a droplet at path for the pane's server folder. False with the message to show in error when it
// could not.
class NDropletLink {
public:
    virtual ~NDropletLink() = default;
    virtual bool MakeDroplet(NFileBrowser* pane, const QString& path, QString* error) = 0;
};

// The outside-editor manager as the document reaches it: opens the record's file with the editor (a program
// or a desktop entry) and follows it from then on. False, with the record dropped, when it cannot.
class NOutsideEditorLink {
public:
    virtual ~NOutsideEditorLink() = default;
    virtual bool Edit(std::unique_ptr<BBEditInfo> info, const QString& editor) = 0;
    // Whether an editor the manager started still has the file at that path open.
    virtual bool IsEditing(const QString& path) const = 0;
};

struct SheetEndLinks {
    NZipLink* zip = nullptr;
    NDropletLink* droplet = nullptr;
    NOutsideEditorLink* editor = nullptr;
    // The installed neighbours; each must outlive its installation.
    static SheetEndLinks& Shared() {
        static SheetEndLinks links;
        return links;
    }
};

// What the pack sheet chose: where the archive goes and how it is made.
struct PackChoice {
    QString destination;
    int type = 0;  // the archive-type pop-up's tag; 4 is zip
    QString level; // the compression level's text
    QString password;
    bool usePassword = false;
};
