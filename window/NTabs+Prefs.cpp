// NTabs: the strip's tabs kept in the user defaults, one dictionary per tab, and rebuilt from them.
#include "window/NTabs.h"

#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/WndController.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

const QString kColorKey = QStringLiteral("Color");
const QString kSelectedKey = QStringLiteral("Selected");
const QString kTitleKey = QStringLiteral("Title");
const QString kTypeKey = QStringLiteral("Type");
const QString kPathKey = QStringLiteral("Path");
const QString kExpItemsKey = QStringLiteral("ExpItems");
const QString kExpItemsPosXKey = QStringLiteral("ExpItemsPosX");
const QString kExpItemsPosYKey = QStringLiteral("ExpItemsPosY");
const QString kABServerKey = QStringLiteral("NABServer");
const QString kLocalType = QStringLiteral("L");
const QString kRemoteType = QStringLiteral("R");
const QString kConnectAction = QStringLiteral("DelayedConnectFtpClientForBrowser");
const QString kSelectAction = QStringLiteral("SetSelectedTabIndex");
// The start-up choices under which saved local and remote tabs come back.
constexpr int kStartWithSavedTabs = 2;
constexpr int kOnStartupSavedTabs = 1;
// A remote tab connects once the window is up; the saved selection comes after the tabs settled.
constexpr std::chrono::milliseconds kConnectDelay{100};
constexpr std::chrono::milliseconds kSelectDelay{300};
// A restored remote tab's pane stays local until its connection starts: this marks it as a server's
// meanwhile.
constexpr char kAwaitingConnection[] = "kestrowAwaitingConnection";
// No component is ever negative: a colour of these components stands for "none stored".
constexpr PrefsColor kNoColor{-1, -1, -1};

// A stored colour outside what a colour can be (damaged settings) counts as none.
bool IsColor(const PrefsColor& color) {
    const auto component = [](float value) { return value >= 0 && value <= 1; };
    return component(color.red) && component(color.green) && component(color.blue);
}

// A scroll offset read from the settings, kept to what the scroll bars can take.
int ScrollOffset(const QVariantMap& tab, const QString& key) {
    const float value = NAppHelp::GetFloatFromPrefsOrSetDef(tab, key, 0);
    constexpr float kLargest = 1 << 30;
    return std::isfinite(value) ? static_cast<int>(std::clamp(value, 0.0F, kLargest)) : 0;
}

} // namespace

void NTabs::StoreTabsToPrefsAs(const QString& key) {
    if (iTabArray.empty())
        return;
    QVariantList stored;
    const int selectedTab = iPendingSelection >= 0 && DelayedPerform::Pending(Strip(), kSelectAction) > 0
                                ? iPendingSelection
                                : iSelectedTab;
    for (int index = 0; index < Count(); ++index) {
        const NBrowserView* view = TabAt(index);
        NFileBrowser* pane = view ? view->FBrowser() : nullptr;
        if (pane == nullptr)
            continue;
        QVariantMap tab;
        const QColor color = view->Color();
        NAppHelp::SetColorToPrefs(&tab,
                                  PrefsColor{static_cast<float>(color.redF()),
                                             static_cast<float>(color.greenF()),
                                             static_cast<float>(color.blueF())},
                                  kColorKey);
        tab.insert(kSelectedKey, index == selectedTab);
        tab.insert(kTitleKey, view->Title());
        const bool awaitingConnection = pane->property(kAwaitingConnection).toBool();
        if (pane->Type() == kPaneLocal && !awaitingConnection) {
            tab.insert(kTypeKey, kLocalType);
            FSSpec folder{};
            if (pane->iCurrentDirSpec)
                folder = *pane->iCurrentDirSpec;
            else
                folder.vRefNum = kDisksViewRefNum;
            NAppHelp::SetSpecIntoPrefs(&tab, folder, kPathKey);
            QVariantList expanded;
            for (const QString& item : pane->SaveExpandedItems())
                expanded.append(item);
            tab.insert(kExpItemsKey, expanded);
            const QPoint scroll = pane->ScrollPosition();
            tab.insert(kExpItemsPosXKey, static_cast<double>(scroll.x()));
            tab.insert(kExpItemsPosYKey, static_cast<double>(scroll.y()));
        } else if (pane->Type() == kPaneRemote || awaitingConnection) {
            tab.insert(kTypeKey, kRemoteType);
            // Until its first listing the pane has no remote path, only the folder it is on its way to.
            tab.insert(kPathKey,
                       pane->iRemotePath.isEmpty() ? pane->iChangeDirAfterLogin : pane->iRemotePath);
            // The address book's records carry their entry's URI as their object.
            if (pane->iConnectInfo && pane->iConnectInfo->GetABObject() != nullptr)
                tab.insert(kABServerKey,
                           CFStringGetQString(static_cast<CFStringRef>(pane->iConnectInfo->GetABObject())));
        } else {
            continue;
        }
        stored.append(tab);
    }
    UserDefaults::Standard().SetObject(key, stored);
}

void NTabs::LoadTabsFromPrefs(const QString& key) {
    const QString myMac = LoadLocalized(QStringLiteral("MyMac"));
    const QVariantList stored = UserDefaults::Standard().ObjectForKey(key).toList();
    if (stored.isEmpty()) {
        AddTab(myMac, true, QString());
        return;
    }
    const NPrefs* prefs = NPrefs::Shared();
    const bool localTabs = prefs == nullptr || prefs->StartWith() == kStartWithSavedTabs;
    const bool remoteTabs = prefs == nullptr || prefs->OnStartup() == kOnStartupSavedTabs;
    NAddrBookLink* book = NAddrBookLink::Shared();
    NDocument* document = iTarget ? iTarget->Document() : nullptr;
    bool attempted = false;
    int selected = -1;
    for (const QVariant& entry : stored) {
        const QVariantMap tab = entry.toMap();
        const PrefsColor color = NAppHelp::GetColorFromPrefsOrSetDef(tab, kColorKey, kNoColor);
        const bool isSelected = NAppHelp::GetBoolFromPrefsOrSetDef(tab, kSelectedKey, false);
        const QString title = NAppHelp::GetStringFromPrefsOrSetDef(tab, kTitleKey, QStringLiteral("?"));
        const QString type = NAppHelp::GetStringFromPrefsOrSetDef(tab, kTypeKey, QString());
        const QString path = NAppHelp::GetStringFromPrefsOrSetDef(tab, kPathKey, QString());
        if (type == kLocalType && localTabs) {
            attempted = true;
            const QColor tabColor = QColor::fromRgbF(color.red, color.green, color.blue);
            // A folder that became a file, or a path that is no folder at all, opens the home folder as a
            // folder that is gone does.
            const bool folder = path == LoadLocalized(QStringLiteral("MsgDisksView")) ||
                                (QDir::isAbsolutePath(path) && QFileInfo(path).isDir());
            NFileBrowser* pane =
                AddTab(title, true, folder ? path : QString(), IsColor(color) ? &tabColor : nullptr);
            if (pane == nullptr)
                continue;
            if (isSelected)
                selected = Count() - 1;
            if (tab.contains(kExpItemsKey))
                pane->RestoreExpandedItems(tab.value(kExpItemsKey).toStringList());
            if (tab.contains(kExpItemsPosXKey) && tab.contains(kExpItemsPosYKey))
                pane->SetScrollPosition(
                    QPoint(ScrollOffset(tab, kExpItemsPosXKey), ScrollOffset(tab, kExpItemsPosYKey)));
        } else if (type == kRemoteType && remoteTabs) {
            // Only a server the address book still holds comes back.
            const QString server = NAppHelp::GetStringFromPrefsOrSetDef(tab, kABServerKey, QString());
            if (server.isEmpty() || !QUrl(server).isValid() || book == nullptr ||
                !book->GetEntryForObjectURL(server))
                continue;
            attempted = true;
            CServerInfo record;
            book->CServerInfoOfOryginal(server, &record);
            // The stored colour is not applied: the tab takes the palette's next one.
            NFileBrowser* pane = AddTab(title, false, path);
            if (pane == nullptr)
                continue;
            if (isSelected)
                selected = Count() - 1;
            pane->iConnectInfo->Assign(record);
            pane->InitConverters();
            if (document != nullptr) {
                pane->setProperty(kAwaitingConnection, true);
                DelayedPerform::Perform(
                    document, kConnectAction,
                    [document = QPointer<NDocument>(document), pane = QPointer<NFileBrowser>(pane)] {
                        if (pane)
                            pane->setProperty(kAwaitingConnection, false);
                        if (document && pane)
                            document->DelayedConnectFtpClientForBrowser(pane);
                    },
                    kConnectDelay);
            }
        }
    }
    if (!attempted)
        AddTab(myMac, true, QString());
    if (selected >= 0) {
        iPendingSelection = selected;
        DelayedPerform::Perform(
            Strip(), kSelectAction,
            [this, selected] {
                iPendingSelection = -1;
                SetSelectedTabIndex(selected);
            },
            kSelectDelay);
    }
}
