#pragma once
// The sheet that chooses where uploads through the transfer queue go by default: a server of the address
// book, a folder on it (typed, or one of the server's stored paths), and whether that choice is used from now
// on without asking. OK stores the choice in the preferences and saves the address book's pending edits;
// Cancel leaves the preferences as they were and drops those edits.

#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NSheet.h"

#include <QString>

#include <vector>

class NSPopUpButton;
class QCheckBox;
class QComboBox;
class QLabel;

class NTMUpload : public NSheet {
public:
    // Makes the layout, with the server the preferences name chosen and its paths listed.
    void InitWithNib();
    // Lists the stored paths of the server the pop-up shows; none when it shows no server.
    void FillFavorities(NSPopUpButton* sender);
    // Another server chosen in the pop-up: its paths are listed.
    void SrvChosen1(NSPopUpButton* sender) { FillFavorities(sender); }
    // The help line shows while the box is on.
    void SwitchAgain(QCheckBox* sender);
    void ButtonPressed(QAbstractButton* sender) override;
    // The folder list's order: by date, then by name, both ascending.
    static void SortPaths(std::vector<NAddrBookPath>* paths);

    QComboBox* iTMPath = nullptr;
    NSPopUpButton* iTMServer = nullptr;
    QCheckBox* iUseDefault = nullptr;
    QLabel* iHelp = nullptr;
    // Set by OK: the folder (null when none was typed or chosen) and the server's object URL.
    QString iPath;
    QString iServer;
};
