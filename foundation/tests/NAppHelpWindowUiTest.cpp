// The window side of the application helpers on real widgets, offscreen.
#include "foundation/prefs/NAppHelp.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NImage.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenuDelegate.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/PopUpRegistry.h"
#include "platform/strings/StringTable.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Images on disk, as the application's image folder would hold them.
class ImageFolder {
public:
    // Registering the temporary folder with NamedImages lets images written by `Add` be found by
    // name.
    ImageFolder() { NamedImages::AddImageFolder(dir.path()); }
    // Writes a 16×16 image filled with one colour. `type` only sets the file extension; the data
    // is always saved as PNG.
    void Add(const QString& name, Qt::GlobalColor color, const char* type = "png") {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(color);
        image.save(dir.filePath(name + u'.' + QString::fromLatin1(type)), "PNG");
    }
    QTemporaryDir dir;
};

// A single folder serves the whole test program and is registered once, on first use. Images added
// by one test therefore stay findable in later tests.
ImageFolder& Images() {
    static ImageFolder folder;
    return folder;
}

// A small address book: groups of servers, the selected group's servers arranged.
class BookStandIn : public NAddrBookLink {
public:
    // A group is a name and the servers listed under it.
    struct Group {
        QString name;
        std::vector<NAddrBookEntry> servers;
    };
    std::vector<Group> groups;
    // The index set by `SelectGroup`, or -1 before any selection. `ServerCount` and `ServerAt`
    // read only this group.
    int selected = -1;
    // Records the arguments of each favourites request, so tests can check them.
    struct FavorCall {
        QMenu* menu;
        QString url;
        bool onlyFolders;
    };
    std::vector<FavorCall> favorCalls;

    int GroupCount() const override { return static_cast<int>(groups.size()); }
    // An index outside the groups gives an empty name.
    QString GroupName(int i) const override {
        return i >= 0 && i < GroupCount() ? groups[i].name : QString();
    }
    void SelectGroup(int i) override { selected = i; }
    // With no valid group selected the count is 0, so `ServerAt` then gives nullopt for any index.
    int ServerCount() const override {
        return selected >= 0 && selected < GroupCount() ? static_cast<int>(groups[selected].servers.size())
                                                        : 0;
    }
    std::optional<NAddrBookEntry> ServerAt(int i) const override {
        if (i < 0 || i >= ServerCount())
            return std::nullopt;
        return groups[selected].servers[i];
    }
    // Searches every group, not only the selected one, and returns the first entry whose object
    // URL matches.
    std::optional<NAddrBookEntry> GetEntryForObjectURL(const QString& url) const override {
        for (const Group& g : groups)
            for (const NAddrBookEntry& e : g.servers)
                if (e.objectURL == url)
                    return e;
        return std::nullopt;
    }
    // Protocol 1 gets the folder file-type icon; every other protocol asks for file type 0.
    QIcon IconForProtocol(int protocol) const override {
        return NSWorkspace::iconForFileType(protocol == 1 ? NSWorkspace::FourCC("fldr") : 0);
    }
    // Only records the request and adds nothing to the menu.
    void GetRemoteFavorList(QMenu* menu, const QString& url, bool onlyFolders) override {
        favorCalls.push_back({menu, url, onlyFolders});
    }
};

// The object URL is a fixed prefix followed by the name, so each server name gives its own URL and
// `Server` can rebuild it for comparisons.
NAddrBookEntry Server(const char* name, int protocol = 0) {
    return {QStringLiteral("x-kestrow-ab://server/") + QString::fromUtf8(name), QString::fromUtf8(name),
            protocol};
}

// The book holds two groups: "Work" (alpha with protocol 1, and beta) and "Home" (gamma). The
// pop-up starts with a "SrvA" menu holding a first item and a separator, and every action it sends
// is recorded in `sent`.
class PopUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        book.groups = {{QStringLiteral("Work"), {Server("alpha", 1), Server("beta")}},
                       {QStringLiteral("Home"), {Server("gamma")}}};
        NAddrBookLink::SetShared(&book);
        window = std::make_unique<QMainWindow>();
        popUp = new NSPopUpButton(window.get());
        popUp->Menu()->setTitle(QStringLiteral("SrvA"));
        popUp->Menu()->addAction(QStringLiteral("Choose a server"));
        popUp->Menu()->addSeparator();
        popUp->SetAction([this](NSPopUpButton* p) { sent.push_back(p); });
        window->show();
    }
    // The window, and with it the pop-up, is destroyed before the shared address book is cleared.
    void TearDown() override {
        window.reset();
        NAddrBookLink::SetShared(nullptr);
    }
    BookStandIn book;
    std::unique_ptr<QMainWindow> window;
    NSPopUpButton* popUp = nullptr;
    std::vector<NSPopUpButton*> sent;
};

// The fill leaves the top menu to be built when it opens. Across three opens the title stays
// "SrvAG" rather than gaining a letter each time. The menu keeps four items: the first item, the
// separator, "Work" and "Home".
TEST_F(PopUpTest, GroupsFillLazilyAndTheTitleDoesNotGrow) {
    NAppHelp::FillComboWithServerList(popUp, QString());
    QMenu* menu = popUp->Menu();
    EXPECT_EQ(popUp->text(), QStringLiteral("Choose a server"));
    for (int open = 0; open < 3; ++open) {
        NSMenuDelegate::Update(menu);
        EXPECT_EQ(MenuTitle(menu), QStringLiteral("SrvAG")) << "open " << open;
        ASSERT_EQ(menu->actions().size(), 4);
    }
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Choose a server"));
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    QAction* home = menu->actions()[3];
    EXPECT_EQ(home->text(), QStringLiteral("Home"));
    // A group item's data is its group index, here 1 for "Home".
    EXPECT_EQ(home->data().toInt(), 1);
    ASSERT_NE(home->menu(), nullptr);
    // A group's submenu takes the top menu's title with "*" appended.
    EXPECT_EQ(MenuTitle(home->menu()), QStringLiteral("SrvAG*"));

    // Opening "Home" selects group 1 in the book before its servers are listed; each server item
    // carries its object URL as data.
    NSMenuDelegate::Update(home->menu());
    EXPECT_EQ(book.selected, 1);
    ASSERT_EQ(home->menu()->actions().size(), 1);
    QAction* gamma = home->menu()->actions()[0];
    EXPECT_EQ(gamma->text(), QStringLiteral("gamma"));
    EXPECT_EQ(gamma->data().toString(), Server("gamma").objectURL);

    // Choosing a server in a group's submenu makes it the pop-up's item 0 and sends the action once.
    gamma->trigger();
    EXPECT_EQ(popUp->itemAtIndex(0)->text(), QStringLiteral("gamma"));
    EXPECT_EQ(popUp->itemAtIndex(0)->data().toString(), Server("gamma").objectURL);
    EXPECT_EQ(popUp->selectedItem(), popUp->itemAtIndex(0));
    EXPECT_EQ(popUp->text(), QStringLiteral("gamma"));
    // The action is sent exactly once, and the sender is this pop-up.
    EXPECT_EQ(sent, std::vector<NSPopUpButton*>{popUp});
}

TEST_F(PopUpTest, OneGroupListsItsServersInTheTopMenu) {
    NAppHelp::FillComboWithServerList(popUp, QString());
    QMenu* menu = popUp->Menu();
    NSMenuDelegate::Update(menu);
    ASSERT_NE(menu->actions()[3]->menu(), nullptr);

    // From two groups to one: the group items become server items, without their submenus.
    book.groups.resize(1);
    // Two updates in a row must leave the same four items. The title ends in "S" once servers,
    // rather than groups, fill the top menu.
    NSMenuDelegate::Update(menu);
    NSMenuDelegate::Update(menu);
    EXPECT_EQ(MenuTitle(menu), QStringLiteral("SrvAS"));
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[2]->text(), QStringLiteral("alpha"));
    // alpha has protocol 1, so it gets the folder icon from `IconForProtocol`.
    EXPECT_FALSE(menu->actions()[2]->icon().isNull());
    EXPECT_EQ(menu->actions()[3]->text(), QStringLiteral("beta"));
    EXPECT_EQ(menu->actions()[3]->menu(), nullptr);

    menu->actions()[3]->trigger();
    EXPECT_EQ(popUp->text(), QStringLiteral("beta"));
    EXPECT_EQ(sent.size(), 1u);

    // An empty group shrinks the menu back to its first two items.
    book.groups[0].servers.clear();
    NSMenuDelegate::Update(menu);
    EXPECT_EQ(menu->actions().size(), 2);
    // Removing the server items does not change the pop-up's shown text.
    EXPECT_EQ(popUp->text(), QStringLiteral("beta"));
}

// An object URL found in the book becomes item 0 when the pop-up is filled, and no action is sent.
TEST_F(PopUpTest, SelectedEntryBecomesItemZero) {
    NAppHelp::FillComboWithServerList(popUp, Server("beta").objectURL);
    EXPECT_EQ(popUp->itemAtIndex(0)->text(), QStringLiteral("beta"));
    EXPECT_EQ(popUp->itemAtIndex(0)->data().toString(), Server("beta").objectURL);
    EXPECT_EQ(popUp->text(), QStringLiteral("beta"));
    EXPECT_TRUE(sent.empty());

    // A pop-up whose menu starts empty, given a URL the book lacks, gets item 0 and its separator
    // created, with item 0 left without text.
    auto* other = new NSPopUpButton(window.get());
    other->Menu()->setTitle(QStringLiteral("SrvB"));
    NAppHelp::FillComboWithServerList(other, QStringLiteral("x-kestrow-ab://server/none"));
    EXPECT_EQ(other->numberOfItems(), 2) << "item 0 and the line below it are made when missing";
    EXPECT_TRUE(other->itemAtIndex(0)->text().isEmpty());
}

// Without a shared address book, opening the menu adds nothing and the selected URL is not shown.
// The favourites fill is only called; nothing is checked after it.
TEST_F(PopUpTest, WithoutAnAddressBookTheMenuKeepsItsFirstItems) {
    NAddrBookLink::SetShared(nullptr);
    NAppHelp::FillComboWithServerList(popUp, Server("beta").objectURL);
    NSMenuDelegate::Update(popUp->Menu());
    EXPECT_EQ(popUp->numberOfItems(), 2);
    EXPECT_EQ(popUp->text(), QStringLiteral("Choose a server"));
    NAppHelp::FillComboWithServerFavorities(popUp, Server("beta").objectURL);
}

// A filled pop-up is listed in the registry under its group submenu title, "SrvAG*". Deleting the
// pop-up removes that entry.
TEST_F(PopUpTest, DestroyedPopUpLeavesTheRegistry) {
    NAppHelp::FillComboWithServerList(popUp, QString());
    EXPECT_EQ(PopUpRegistry::ForMenuTitle(QStringLiteral("SrvAG*")), QList<NSPopUpButton*>{popUp});
    delete popUp;
    popUp = nullptr;
    EXPECT_TRUE(PopUpRegistry::ForMenuTitle(QStringLiteral("SrvAG*")).isEmpty());
}

// The favourites request passes the pop-up's own menu and the URL, and asks for folders only.
TEST_F(PopUpTest, FavouritesAskForFoldersOnly) {
    NAppHelp::FillComboWithServerFavorities(popUp, Server("alpha").objectURL);
    ASSERT_EQ(book.favorCalls.size(), 1u);
    EXPECT_EQ(book.favorCalls[0].menu, popUp->Menu());
    EXPECT_EQ(book.favorCalls[0].url, Server("alpha").objectURL);
    EXPECT_TRUE(book.favorCalls[0].onlyFolders);
}

// The reduced set prefixes "5_" even while inactive. The full set prefixes "M_", or "I_" while the
// app is inactive. A name that already has "M_" is kept unchanged, and "srvgrp" gets no "5_" in
// the reduced set.
TEST(ThemeTest, ThemeNames) {
    struct Case {
        const char* name;
        bool reduced;
        bool inactive;
        const char* expected;
    };
    const Case cases[] = {
        {"up_on", true, false, "5_up_on"},   {"up_on", false, false, "M_up_on"},
        {"up_on", false, true, "I_up_on"},   {"tabDropDown", true, true, "5_tabDropDown"},
        {"M_up_on", true, false, "M_up_on"}, {"M_up_on", false, true, "M_up_on"},
        {"srvgrp", true, false, "srvgrp"},   {"srvgrp", false, false, "M_srvgrp"},
    };
    for (const Case& c : cases) {
        NAppHelp::SetAppInactive(c.inactive);
        EXPECT_EQ(NAppHelp::ThemeButtonFileName(QString::fromUtf8(c.name), c.reduced),
                  QString::fromUtf8(c.expected))
            << c.name << " reduced " << c.reduced << " inactive " << c.inactive;
    }
    // The inactive flag is shared by all tests, so it is reset for the tests that follow.
    NAppHelp::SetAppInactive(false);
}

// The button starts with images named "M_up_on" and "I_up_off". With its default second argument
// the restyle renames them to "5_up_on" and "5_up_off" and loads those files: red for the off
// state, blue for the on state.
TEST(ThemeTest, ButtonImagesFollowTheTheme) {
    Images().Add(QStringLiteral("5_up_on"), Qt::red);
    Images().Add(QStringLiteral("5_up_off"), Qt::blue);
    Images().Add(QStringLiteral("I_up_on"), Qt::green);
    QPushButton button;
    NamedImages::SetButtonImage(&button, QStringLiteral("M_up_on"), QIcon());
    NamedImages::SetButtonAlternateImage(&button, QStringLiteral("I_up_off"), QIcon());
    NAppHelp::SetThemeButtonFromButton(&button);
    EXPECT_EQ(NamedImages::ButtonImageName(&button), QStringLiteral("5_up_on"));
    EXPECT_EQ(NamedImages::ButtonAlternateImageName(&button), QStringLiteral("5_up_off"));
    EXPECT_EQ(button.icon().pixmap(16, 16, QIcon::Normal, QIcon::Off).toImage().pixelColor(8, 8),
              QColor(Qt::red));
    EXPECT_EQ(button.icon().pixmap(16, 16, QIcon::Normal, QIcon::On).toImage().pixelColor(8, 8),
              QColor(Qt::blue));

    // The full set while inactive: "5_up_on" loses its prefix and gets "I_".
    NAppHelp::SetAppInactive(true);
    NAppHelp::SetThemeButtonFromButton(&button, false);
    NAppHelp::SetAppInactive(false);
    EXPECT_EQ(NamedImages::ButtonImageName(&button), QStringLiteral("I_up_on"));
    EXPECT_EQ(button.icon().pixmap(16, 16, QIcon::Normal, QIcon::Off).toImage().pixelColor(8, 8),
              QColor(Qt::green));

    // A button without named images is left without an icon. Passing nullptr is only exercised;
    // nothing is checked after it.
    QPushButton plain; // no images: nothing to restyle
    NAppHelp::SetThemeButtonFromButton(&plain);
    EXPECT_TRUE(plain.icon().isNull());
    NAppHelp::SetThemeButtonFromButton(nullptr);
}

// A found image keeps its name and is also registered with NamedImages. A name with no file, or
// one holding "../", gives a null image.
TEST(ImageTest, LocalizedImageIsNamedAndRegistered) {
    Images().Add(QStringLiteral("Aconnect"), Qt::yellow);
    const NImage image = NAppHelp::LocalizedImage(QStringLiteral("Aconnect"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.Name(), QStringLiteral("Aconnect"));
    EXPECT_FALSE(NamedImages::ImageNamed(QStringLiteral("Aconnect")).isNull());
    EXPECT_TRUE(NAppHelp::LocalizedImage(QStringLiteral("NoSuchImage")).isNull());
    EXPECT_TRUE(NAppHelp::LocalizedImage(QStringLiteral("../Aconnect")).isNull());
}

// The first tag names a menu item and the second names its top-level menu. A wrong menu tag (4) or
// a wrong item tag (18) each give nullptr.
TEST(MenuIconTest, MainMenuItemsByTagGetIconsAndTitles) {
    QMainWindow window;
    QMenuBar* bar = window.menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("File"));
    SetObjectTag(file->menuAction(), 3);
    QAction* newFolder = file->addAction(QStringLiteral("New Folder"));
    SetObjectTag(newFolder, 17);
    NSApplication::setMainMenu(bar);

    EXPECT_EQ(NAppHelp::GetMenuItemForTag(17, 3), newFolder);
    EXPECT_EQ(NAppHelp::GetMenuItemForTag(17, 4), nullptr);
    EXPECT_EQ(NAppHelp::GetMenuItemForTag(18, 3), nullptr);

    // A nonzero file type sets an icon, and the key sets the localised title. Type 0 removes the
    // icon, while an empty key leaves the title as it was.
    NAppHelp::SetMainMenuIcon(NSWorkspace::FourCC("fldr"), QStringLiteral("BtnOK"), 17, 3);
    EXPECT_FALSE(newFolder->icon().isNull());
    EXPECT_EQ(newFolder->text(), LoadLocalized(QStringLiteral("BtnOK")));
    NAppHelp::SetMainMenuIcon(0, QString(), 17, 3);
    EXPECT_TRUE(newFolder->icon().isNull()) << "type 0 removes the main-menu image";
    EXPECT_EQ(newFolder->text(), LoadLocalized(QStringLiteral("BtnOK"))) << "no key keeps the title";

    // Given the item itself, type 0 keeps the existing icon, unlike the tag form above. The
    // outside-file form with an empty path also leaves the icon in place.
    NAppHelp::SetMenuIcon(NSWorkspace::FourCC("tdel"), QString(), newFolder);
    EXPECT_FALSE(newFolder->icon().isNull());
    NAppHelp::SetMenuIcon(0, QString(), newFolder);
    EXPECT_FALSE(newFolder->icon().isNull()) << "type 0 leaves the image of a given item";
    NAppHelp::SetMainMenuIconFromOutsideFile(QString(), QString(), 17, 3);
    EXPECT_FALSE(newFolder->icon().isNull()) << "no path leaves the image";
    // With an empty path the file form removes the icon and sets the key itself as the title,
    // unlocalised.
    NAppHelp::SetMainMenuIconForFile(QString(), QStringLiteral("BtnOK"), 17, 3);
    EXPECT_TRUE(newFolder->icon().isNull());
    EXPECT_EQ(newFolder->text(), QStringLiteral("BtnOK")) << "the file form's title is not localised";

    Images().Add(QStringLiteral("NewFolderIcon"), Qt::cyan);
    // The image name is looked up in the image folder, so the icon shows the cyan file and the
    // title is localised. An empty name then removes the icon.
    NAppHelp::SetMainMenuIconFromFile(QStringLiteral("NewFolderIcon"), QStringLiteral("BtnYes"), 17, 3);
    EXPECT_EQ(newFolder->icon().pixmap(16, 16).toImage().pixelColor(4, 4), QColor(Qt::cyan));
    EXPECT_EQ(newFolder->text(), LoadLocalized(QStringLiteral("BtnYes")));
    NAppHelp::SetMainMenuIconFromFile(QString(), QString(), 17, 3);
    EXPECT_TRUE(newFolder->icon().isNull());
    NSApplication::setMainMenu(nullptr);
}

// The window title always has "#AppName" replaced by the application name. A child's text is
// replaced only when the tag passed matches that child's tag: 0 leaves the label alone, 10 changes
// it.
TEST(WindowTextTest, TextsAndTheApplicationName) {
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("About #AppName"));
    auto* label = new QLabel(QStringLiteral("#AppName could not log in."), &window);
    SetObjectTag(label, 10);
    auto* button = new QPushButton(&window);
    NAppHelp::InsertAppNameWindow(&window, 0);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("About Kestrow"));
    EXPECT_EQ(label->text(), QStringLiteral("#AppName could not log in."));
    NAppHelp::InsertAppNameWindow(&window, 10);
    EXPECT_EQ(label->text(), QStringLiteral("Kestrow could not log in."));
    // Both helpers set the text from the localised string for the key.
    NAppHelp::SetPushButtonTextRes(button, QStringLiteral("BtnResume"));
    EXPECT_EQ(button->text(), LoadLocalized(QStringLiteral("BtnResume")));
    NAppHelp::SetStaticTextFromResource(label, QStringLiteral("BtnNo"));
    EXPECT_EQ(label->text(), LoadLocalized(QStringLiteral("BtnNo")));
}

} // namespace
