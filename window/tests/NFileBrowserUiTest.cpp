// The pane's own pieces the document relies on: unique ports, names in the server's encoding, locking and
// the drive letter of a remote path, and the icons of remote entries.
#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/EntryPicture.h"
#include "foundation/files/FileInfoClass.h"
#include "platform/cf/CFBase.h"
#include "platform/text/TextEncodings.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTabs.h"

#include <QBuffer>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Twenty panes made one after another must each get a browser id exactly one above the previous
// pane's, a port name with the "zorv-fb-" prefix, and a message port distinct from its
// neighbour's.
TEST(NFileBrowser, PanesMadeInARowHaveTheirOwnNumbersAndPorts) {
    std::vector<std::unique_ptr<NFileBrowser>> panes;
    for (int i = 0; i < 20; ++i) {
        panes.push_back(std::make_unique<NFileBrowser>());
        panes.back()->SetType(2);
    }
    for (std::size_t i = 0; i < panes.size(); ++i) {
        EXPECT_TRUE(panes[i]->iPortName.startsWith("zorv-fb-"));
        ASSERT_NE(panes[i]->iMessagePort, nullptr);
        if (i > 0) {
            EXPECT_EQ(panes[i]->BrowserId(), panes[i - 1]->BrowserId() + 1);
            EXPECT_NE(panes[i]->iPortName, panes[i - 1]->iPortName);
            EXPECT_NE(panes[i]->iMessagePort, panes[i - 1]->iMessagePort);
        }
    }
}

TEST(NFileBrowser, RealFileNameIsOwnedWholeAndInTheServersEncoding) {
    NFileBrowser pane;
    pane.iConnectInfo->unicode = kTextEncodingISOLatin1;
    pane.InitConverters();
    // With ISO Latin-1 as the server's encoding, each accented letter becomes one byte, so "café"
    // ends in the single byte 0xE9.
    const XString first = pane.RealFileName(QString::fromUtf8("café"));
    const XString second = pane.RealFileName(QString::fromUtf8("naïve"));
    EXPECT_STREQ(first.Text(), "caf\xE9");
    EXPECT_STREQ(second.Text(), "na\xEFve");

    // 5000 copies of é plus "end" give 5003 bytes in Latin-1, one byte per letter, so the length
    // and the tail "end" at offset 5000 show the name is converted whole and not cut short.
    const QString longName = QString(5000, QChar(0xE9)) + "end";
    const XString whole = pane.RealFileName(longName);
    EXPECT_EQ(whole.Length(), 5003);
    EXPECT_STREQ(whole.Text() + 5000, "end");

    NFileBrowser utf8;
    utf8.iConnectInfo->unicode = kTextEncodingUTF8;
    utf8.InitConverters();
    // In UTF-8 the same é takes two bytes, C3 A9.
    EXPECT_STREQ(utf8.RealFileName(QString::fromUtf8("café")).Text(), "caf\xC3\xA9");
}

TEST(NFileBrowser, LockKeepsTheButtonsWishAndUnlockGivesItBack) {
    NFileBrowser pane;
    NTabs tabs;
    QPushButton up;
    pane.iTabs = &tabs;
    pane.iUp = &up;
    // The up button's wish is set before locking, so Lock must disable the button in spite of it.
    pane.CanGoUp(true);
    pane.Lock();
    EXPECT_TRUE(pane.IsLocked());
    EXPECT_TRUE(tabs.IsBusy(&pane));
    EXPECT_FALSE(up.isEnabled());
    // While locked, CanGoUp only updates iButtonsEnabled; Unlock then applies that stored wish to
    // the button.
    pane.CanGoUp(true); // remembered, not applied while locked
    EXPECT_FALSE(up.isEnabled());
    EXPECT_TRUE(pane.iButtonsEnabled);
    pane.Unlock();
    EXPECT_FALSE(tabs.IsBusy(&pane));
    EXPECT_TRUE(up.isEnabled());
}

// An entry entered like a folder (an S3 bucket, a server) must not look like a document, even where the
// desktop has no icon theme.
TEST(NFileBrowser, RemoteServerEntriesDoNotLookLikeDocuments) {
    // Builds an entry with only a name and attributes and renders its icon at 16 by 16 pixels, so
    // icons can be compared as images.
    const auto image = [](const char* name, UInt32 attrib) {
        FileInfoClass entry(name, 0, attrib, static_cast<const UTCDateTime*>(nullptr), "", "", "");
        return NFileBrowser::GetRemoteIcon(&entry).pixmap(16, 16).toImage();
    };
    // Attribute 0 gives the document icon that the other entries are compared against.
    const QImage document = image("bucket", 0);
    EXPECT_FALSE(document.isNull());
    // The same name with other attribute bits set must render differently from the document icon.
    EXPECT_NE(image("bucket", 0x2000), document);
    EXPECT_NE(image("bucket", kAttribFolder), document);
}

TEST(NFileBrowser, DriveLetterOfARemotePath) {
    NFileBrowser pane;
    const std::pair<const char*, const char*> cases[] = {
        {"c:/data", "C"}, {"dX", "D"}, {"/c/data", ""}, {"c", ""}, {"", ""}, {"1:/x", ""},
    };
    // From these cases, a letter at the start of a path of two or more characters gives its
    // upper-case form, whatever follows it; a leading slash, a lone letter, an empty path or a
    // leading digit give no letter.
    for (const auto& [path, letter] : cases) {
        pane.SetRemotePath(path);
        EXPECT_EQ(pane.GetDriveLetterFromRemotePath(), letter) << path;
    }
}

} // namespace

// The picture is a PNG of a red 32 by 24 image, so a readable picture shows red at the icon's
// centre.
TEST(NFileBrowser, ARemoteEntrysPictureIsItsIconUnlessItCannotBeRead) {
    QImage red(32, 24, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));
    const int parts[6] = {2026, 5, 1, 12, 0, 0};
    const FileInfoClass plain("clip", 60, 0, parts, "", "", "");
    // The icon of the same entry with no picture attached, which the unreadable cases must fall
    // back to.
    const QImage kindIcon = NFileBrowser::GetRemoteIcon(&plain).pixmap(16, 16).toImage();
    struct Case {
        const char* what;
        QByteArray picture;
        bool shown;
    } const cases[] = {
        {"a readable picture", png, true},
        {"no picture", QByteArray(), false},
        {"bytes that are no image", QByteArray("JPEG:v1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileInfoClass entry("clip", 60, 0, parts, "", "", "");
        // The test drops its own reference right after handing the object to the entry, so
        // GetRemoteIcon below can only see the picture if the entry keeps it.
        auto* object = new EntryPictureObject;
        object->picture = c.picture;
        entry.SetCFObject(object);
        CFRelease(object);
        const QIcon icon = NFileBrowser::GetRemoteIcon(&entry);
        ASSERT_FALSE(icon.isNull());
        const QImage shown = icon.pixmap(16, 16).toImage();
        if (c.shown)
            EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
        else
            EXPECT_EQ(shown, kindIcon);
    }
}

// A length of 125 shows as 00:02:05 (125 seconds is 2 minutes 5 seconds) only in a remote pane
// using the YouTube protocol; an FTP pane or a local pane shows the plain byte size.
TEST(NFileBrowser, AVideoPanesSizeColumnShowsLengths) {
    const int parts[6] = {2026, 5, 1, 12, 0, 0};
    const FileInfoClass video("clip", 125, 0x400, parts, "", "", "");
    struct Case {
        int type, protocol;
        const char* shown;
    } const cases[] = {
        {kPaneRemote, kServerProtocolYouTube, "00:02:05"},
        {kPaneRemote, kServerProtocolFtp, "125 B"},
        {kPaneLocal, kServerProtocolYouTube, "125 B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        NFileBrowser pane;
        pane.SetType(c.type);
        pane.iConnectInfo->protocol = c.protocol;
        NFileBrowserRow row(&pane);
        row.SetSizeDatePermFromFileInfo(&video);
        EXPECT_EQ(row.iSize, QString::fromLatin1(c.shown));
    }
}
