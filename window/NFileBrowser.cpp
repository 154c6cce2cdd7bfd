#include "window/NFileBrowser.h"

#include "document/NDocument.h"
#include "foundation/files/TextConversion.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NamedImages.h"
#include "platform/cf/CFString.h"
#include "platform/text/TextEncodings.h"
#include "window/NBrowserView.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <atomic>

namespace {

std::atomic<uint32_t> gNextBrowserId{1};

void DisposeConverter(TECObjectRef* converter) {
    if (*converter)
        TECDisposeConverter(*converter);
    *converter = nullptr;
}

} // namespace

NFileBrowser::NFileBrowser()
    : iBrowserId(gNextBrowserId++), iFtp(std::make_unique<CFtpClient>()),
      iConnectInfo(std::make_unique<CServerInfo>()), iTrace(std::make_unique<NTrace>()) {
    // The time-based unique string alone repeats for panes made within one microsecond; the pane number
    // keeps two panes from sharing one port.
    iPortName = NAppHelp::CreateUniqueString(QString::fromLatin1(kPortPrefixBrowser) +
                                             QString::number(iBrowserId) + QLatin1Char('-'));
}

NFileBrowser::~NFileBrowser() {
    ReleaseTimersAndThreads();
    DisposeConverter(&iRemoteLocalFNConv);
    DisposeConverter(&iLocalRemoteFNConv);
}

void NFileBrowser::SetType(int kind) {
    if (kind != iType)
        DelayedPerform::CancelPrevious(this);
    iType = kind;
    if (iMessagePort == nullptr && (kind == 1 || kind == 2 || kind == 4))
        CreateMessagePort();
}

void NFileBrowser::CreateMessagePort() {
    if (iMessagePort != nullptr)
        return;
    CFStringRef name = CFStringCreateWithQString(iPortName);
    iMessagePort = CreateLocalMessagePort(this, name, &NFileBrowser::BrowserPortCallback);
    CFRelease(name);
}

CFDataRef NFileBrowser::BrowserPortCallback(CFMessagePortRef, SInt32 msgid, CFDataRef data, void* info) {
    auto* pane = static_cast<NFileBrowser*>(GetPortOwner(info));
    if (pane == nullptr || pane->iMessagePort == nullptr || pane->iDelegate == nullptr)
        return nullptr;
    pane->iDelegate->MainThreadResponseHandler(msgid, data, pane);
    return nullptr;
}

void NFileBrowser::Lock() {
    iLocked = true;
    if (iTabs)
        iTabs->SetBusyTab(true, this);
    if (iPathSelector)
        iPathSelector->setEnabled(false);
    const bool kept = iButtonsEnabled;
    ButtonsEnable(false);
    iButtonsEnabled = kept;
}

void NFileBrowser::Unlock() {
    iLocked = false;
    if (iTabs)
        iTabs->SetBusyTab(false, this);
    if (iPathSelector)
        iPathSelector->setEnabled(true);
    if (iButtonsEnabled)
        ButtonsEnable(true);
}

void NFileBrowser::ButtonsEnable(bool enable) {
    if (iUp)
        iUp->setEnabled(enable && iCanGoUp);
    if (iFavor)
        iFavor->setEnabled(enable && iCanFavor);
    if (iDelegate && iDelegate->WC())
        iDelegate->WC()->NotifyButtonsChanged();
    if (iFilter)
        iFilter->setEnabled(enable);
    if (iAB)
        iAB->setEnabled(enable);
    if (iDrive)
        iDrive->setEnabled(enable);
    iButtonsEnabled = enable;
}

void NFileBrowser::CanGoUp(bool enable) {
    iCanGoUp = enable;
    if (!iLocked && iUp)
        iUp->setEnabled(enable);
}

void NFileBrowser::CanFavor(bool enable) {
    iCanFavor = enable;
    if (!iLocked && iFavor)
        iFavor->setEnabled(enable);
}

void NFileBrowser::SetTransferIcon(const QString& imageName) {
    if (iBrowserTab)
        iBrowserTab->SetTransferIcon(imageName,
                                     imageName.isEmpty() ? QIcon() : NamedImages::ImageNamed(imageName));
}

void NFileBrowser::RememberTransferIcon() {
    pTransImage = iBrowserTab ? iBrowserTab->TransferIconName() : QString();
}

void NFileBrowser::ClearTimeStrings() {
    for (QLabel* field : {iRateStat.data(), iTimeStat.data(), iLeftStat.data()})
        if (field)
            field->clear();
}

void NFileBrowser::InitConverters() {
    if (!iConnectInfo)
        return;
    DisposeConverter(&iLocalRemoteFNConv);
    DisposeConverter(&iRemoteLocalFNConv);
    const TextEncoding server = iConnectInfo->unicode;
    if (TECCreateConverter(&iLocalRemoteFNConv, kTextEncodingUnicodeDefault, server) != noErr)
        iLocalRemoteFNConv = nullptr;
    if (TECCreateConverter(&iRemoteLocalFNConv, server, kTextEncodingUnicodeDefault) != noErr)
        iRemoteLocalFNConv = nullptr;
}

XString NFileBrowser::RealFileName(const QString& name) const {
    const QByteArray utf8 = name.toUtf8();
    if (iLocalRemoteFNConv != nullptr) {
        // Room for the widest encodings: four bytes for each UTF-16 unit, and the terminator.
        std::string buffer(static_cast<std::size_t>(name.size()) * 4 + 1, '\0');
        CFStringRef text = CFStringCreateWithQString(name);
        const bool converted =
            CFStringToCString(text, buffer.data(), static_cast<UInt32>(buffer.size()), iLocalRemoteFNConv);
        CFRelease(text);
        if (converted)
            return XString(buffer.c_str());
    }
    return XString(utf8.constData());
}

QString NFileBrowser::GetDriveLetterFromRemotePath() const {
    if (iRemotePath.size() < 2 || !iRemotePath.at(0).isLetter())
        return QString();
    return iRemotePath.left(1).toUpper();
}

void NFileBrowser::ReleaseTimersAndThreads() {
    delete iNoopTimer;
    iNoopTimer = nullptr;
    iFtp.reset();
    iPM = nullptr;
    InvalidateLocalMessagePort(&iMessagePort);
    iAsyncCommand = 0;
}

std::vector<const CPortComm*> NFileBrowser::LiveWorkers() const {
    std::vector<const CPortComm*> workers;
    if (iFtp)
        workers.push_back(iFtp.get());
    return workers;
}
