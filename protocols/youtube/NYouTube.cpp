/*
 * Reads and changes a user's uploaded videos through the service's GData interface over QtNetwork,
 * with libxml2 XPath helpers for reading the Atom answers. Each public operation clears the stored
 * error and passes its request to WithLogin, which sends it at once or queues it until Login's
 * reply brings a token. Listing and login replies are tracked in iTickets, and thumbnail replies
 * in iImageTickets, so CancelFetch can abort them. Every finished reply goes through ReplyError
 * into the mutex-guarded error state, which the worker thread reads. A listing ends when
 * waitForFeeds drops; upload, delete and rename end when StopThread calls the delegate's MarkDone.
 */
#include "protocols/youtube/NYouTube.h"

#include "protocols/youtube/YouTubeConstants.h"
#include "protocols/youtube/YouTubeDownloadOwner.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written as the scheme attribute of the media:category element in every uploaded entry.
const char kCategoryScheme[] = "http://gdata.youtube.com/schemas/2007/categories.cat";
const char kRestrictedState[] = "restricted";
const char kOversized[] = "kestrowOversized"; // set on a reply stopped for its size

// Prefix and URI pairs registered on each XPath context, so expressions such as
// "media:group/yt:videoid" resolve. WithMediaTitle reads the media URI as element 2, so the order
// matters.
const std::pair<const char*, const char*> kNamespaces[] = {
    {"atom", "http://www.w3.org/2005/Atom"},    {"app", "http://www.w3.org/2007/app"},
    {"media", "http://search.yahoo.com/mrss/"}, {"yt", "http://gdata.youtube.com/schemas/2007"},
    {"gd", "http://schemas.google.com/g/2005"}, {"openSearch", "http://a9.com/-/spec/opensearch/1.1/"},
};

// Deleters for the unique_ptr aliases below, so every libxml2 object is freed on each early
// return.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ContextFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct ObjectFree {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;
using Context = std::unique_ptr<xmlXPathContext, ContextFree>;
using Result = std::unique_ptr<xmlXPathObject, ObjectFree>;

// Parses from memory with network access for external resources turned off and libxml2's own error
// and warning output silenced. Null when the bytes are not well-formed XML.
Doc ReadXml(const QByteArray& bytes) {
    return Doc(xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// A null context is returned as is; each caller tests it before use.
Context NewContext(xmlDoc* doc) {
    Context c(xmlXPathNewContext(doc));
    if (c)
        for (const auto& [prefix, uri] : kNamespaces)
            xmlXPathRegisterNs(c.get(), reinterpret_cast<const xmlChar*>(prefix),
                               reinterpret_cast<const xmlChar*>(uri));
    return c;
}

// Sets the shared context's current node before each evaluation, so relative expressions start at
// `at`. The caller owns the result through Result.
Result Eval(xmlXPathContext* c, xmlNode* at, const char* expression) {
    c->node = at;
    return Result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), c));
}

// Wrapping in string() makes XPath return the text of the first matching node, or an empty string
// when nothing matches. For example "atom:title" on an entry yields its title, trimmed of
// surrounding whitespace.
QString StringAt(xmlXPathContext* c, xmlNode* at, const char* expression) {
    const std::string wrapped = std::string("string(") + expression + ")";
    Result r = Eval(c, at, wrapped.c_str());
    if (!r || r->type != XPATH_STRING || r->stringval == nullptr)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(r->stringval)).trimmed();
}

// The node pointers stay owned by the document and are valid only while its Doc lives.
std::vector<xmlNode*> NodesAt(xmlXPathContext* c, xmlNode* at, const char* expression) {
    std::vector<xmlNode*> nodes;
    Result r = Eval(c, at, expression);
    if (r && r->type == XPATH_NODESET && r->nodesetval != nullptr)
        for (int i = 0; i < r->nodesetval->nodeNr; ++i)
            nodes.push_back(r->nodesetval->nodeTab[i]);
    return nodes;
}

// xmlGetProp returns a copy that must be freed; a missing attribute gives null and so an empty
// QString.
QString Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    const QString text = value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString();
    xmlFree(value);
    return text;
}

// Dumps the whole document, XML declaration included, as UTF-8, then copies it into a QByteArray
// before freeing libxml2's buffer.
QByteArray Serialized(xmlDoc* doc) {
    xmlChar* bytes = nullptr;
    int length = 0;
    xmlDocDumpMemoryEnc(doc, &bytes, &length, "UTF-8");
    QByteArray out(reinterpret_cast<const char*>(bytes), length);
    xmlFree(bytes);
    return out;
}

// The element as a document of its own, its namespaces declared in it.
QByteArray ElementDocument(xmlNode* element) {
    // The 1 asks for a recursive copy, so the element's attributes and children come along into
    // the new document.
    Doc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* copy = xmlDocCopyNode(element, doc.get(), 1);
    if (copy == nullptr)
        return QByteArray();
    xmlDocSetRootElement(doc.get(), copy);
    // Adds to the copy the namespace declarations it inherited from ancestors in the feed, so the
    // stored entry parses again with the same prefixes.
    xmlReconciliateNs(doc.get(), copy);
    return Serialized(doc.get());
}

// The entry with its media title replaced; empty when the entry cannot be read.
QByteArray WithMediaTitle(const QByteArray& entryXml, const QString& title) {
    // The rename works on the whole stored entry, so every other field of it goes back to the
    // service unchanged.
    Doc doc = ReadXml(entryXml);
    if (!doc)
        return QByteArray();
    Context c = NewContext(doc.get());
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!c || root == nullptr)
        return QByteArray();
    // The first media:title under the first media:group is the target. When there is none, a
    // media:group is reused or created and a title is added under it.
    std::vector<xmlNode*> titles = NodesAt(c.get(), root, "media:group/media:title");
    xmlNode* target = titles.empty() ? nullptr : titles.front();
    if (target == nullptr) {
        std::vector<xmlNode*> groups = NodesAt(c.get(), root, "media:group");
        // Declares the media namespace on the root, with the URI taken from kNamespaces, for the
        // elements created below.
        xmlNs* media = xmlNewNs(root, reinterpret_cast<const xmlChar*>(kNamespaces[2].second),
                                reinterpret_cast<const xmlChar*>("media"));
        xmlNode* group = groups.empty()
                             ? xmlNewChild(root, media, reinterpret_cast<const xmlChar*>("group"), nullptr)
                             : groups.front();
        target = xmlNewChild(group, media, reinterpret_cast<const xmlChar*>("title"), nullptr);
    }
    // Clears the old content and then adds the title as raw text. Markup characters are therefore
    // escaped when the entry is written, e.g. "A & B" goes out as "A &amp; B".
    xmlNodeSetContent(target, nullptr);
    const QByteArray text = title.toUtf8();
    xmlNodeAddContentLen(target, reinterpret_cast<const xmlChar*>(text.constData()),
                         static_cast<int>(text.size()));
    return Serialized(doc.get());
}

// Escapes &, <, > and the double quote, so user text cannot end an element or an attribute in
// UploadEntry.
QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// Builds the Atom entry part of the upload with title, description, category and keywords. An
// <yt:private/> element is appended only when isPrivate is set. For example a title "Tom & Jerry"
// becomes "Tom &amp; Jerry".
QByteArray UploadEntry(const YouTubeUploadRecord& r) {
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<entry xmlns=\"http://www.w3.org/2005/Atom\" "
                       "xmlns:media=\"http://search.yahoo.com/mrss/\" "
                       "xmlns:yt=\"http://gdata.youtube.com/schemas/2007\">"
                       "<media:group>"
                       "<media:title type=\"plain\">%1</media:title>"
                       "<media:description type=\"plain\">%2</media:description>"
                       "<media:category scheme=\"%3\">%4</media:category>"
                       "<media:keywords>%5</media:keywords>%6"
                       "</media:group></entry>")
            .arg(Escaped(r.title), Escaped(r.desc), QLatin1String(kCategoryScheme), Escaped(r.category),
                 Escaped(r.keywords), r.isPrivate ? QStringLiteral("<yt:private/>") : QString());
    return xml.toUtf8();
}

// The video file as it was when it was opened for its upload: bytes added meanwhile (a recording still being
// written) would run past the length the request announced and spoil the whole body, and another file put at
// its path is not the one the details were given for.
class FileAsOpened : public QFile {
public:
    using QFile::QFile;
    // Only a regular file: opening a pipe put at the path would wait on this thread for a writer.
    bool OpenForUpload() {
        // O_NONBLOCK keeps open() from waiting when the path is a FIFO; O_CLOEXEC keeps the
        // descriptor out of child processes.
        const int fd = ::open(QFile::encodeName(fileName()).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        // The type is checked on the opened descriptor, not the path, so the file checked is the
        // file read. QFile takes the descriptor and closes it itself; on any failure it is closed
        // here.
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            !open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        // The length is fixed once, at opening, and every override below is bounded by it.
        length = QFile::size();
        return true;
    }
    // These overrides report the fixed length, so the multipart body announces it. For example, a
    // file of 10 MB that grows to 12 MB during the upload still reports 10 MB.
    qint64 size() const override { return length; }
    bool atEnd() const override { return pos() >= length; }
    qint64 bytesAvailable() const override { return std::max<qint64>(0, length - pos()); }

protected:
    qint64 readData(char* data, qint64 most) override {
        // Each read is capped at the bytes left before the fixed length; at that length it reads 0
        // bytes, which ends the part.
        return QFile::readData(data, std::min(most, std::max<qint64>(0, length - pos())));
    }

private:
    qint64 length = 0;
};

// The service's own words in an error answer: GData's internal reason, a login's "Error=" line, or the body.
QString ErrorText(const QByteArray& body, const QString& fallback) {
    // First try: an internalReason element anywhere in an XML body, matched by local name whatever
    // its namespace.
    if (Doc doc = ReadXml(body)) {
        Context c = NewContext(doc.get());
        const QString reason =
            c ? StringAt(c.get(), xmlDocGetRootElement(doc.get()), "//*[local-name()='internalReason']")
              : QString();
        if (!reason.isEmpty())
            return reason;
    }
    // Second try: a line "Error=X" in a form-style body gives "X".
    for (const QByteArray& line : body.split('\n'))
        if (line.startsWith("Error="))
            return QString::fromUtf8(line.mid(6)).trimmed();
    // Last try: at most the first 2047 bytes as text. An empty body, or one starting with '<'
    // (markup with no reason in it), gives the fallback instead.
    const QString plain = QString::fromUtf8(body.left(2047)).trimmed();
    return plain.isEmpty() || plain.startsWith(QLatin1Char('<')) ? fallback : plain;
}

} // namespace

// Starts with the standard endpoints. When made on another thread, the object moves to the
// application's thread, so its reply handlers run there.
NYouTube::NYouTube() : endpoints(YouTubeEndpoints::Standard()) {
    if (QCoreApplication* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

// Aborts any upload and any listing still running before the object goes away.
NYouTube::~NYouTube() {
    CancelUploadForFile();
    CancelFetch();
    iDelegate = nullptr;
}

// Created on first use as a child of this object, so it is destroyed with it. Redirects are not
// followed: a 3xx answer reaches the finished handlers as it is.
QNetworkAccessManager* NYouTube::Manager() {
    if (manager == nullptr) {
        manager = new QNetworkAccessManager(this);
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return manager;
}

// The Authorization header is added only when the caller asks for it and a token is held. The
// developer key header is added only when one is configured.
QNetworkRequest NYouTube::Request(const QString& url, bool authorised) const {
    QNetworkRequest r{QUrl(url)};
    r.setHeader(QNetworkRequest::UserAgentHeader,
                QStringLiteral("Tolvane-%1-%2")
                    .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()));
    r.setRawHeader("GData-Version", "2");
    if (authorised && !token.isEmpty())
        r.setRawHeader("Authorization", "GoogleLogin auth=" + token);
    if (!endpoints.developerKey.isEmpty())
        r.setRawHeader("X-GData-Key", "key=" + endpoints.developerKey.toUtf8());
    return r;
}

// Guarded by iLocker because the worker thread reads the error while the main thread sets it.
void NYouTube::SetError(int code, const QString& text) {
    std::lock_guard<std::mutex> lock(iLocker);
    hasError = true;
    errorCode = code;
    errorText = text;
}

void NYouTube::ClearError() {
    std::lock_guard<std::mutex> lock(iLocker);
    hasError = false;
    errorCode = 0;
    errorText.clear();
}

bool NYouTube::CheckError() const {
    std::lock_guard<std::mutex> lock(iLocker);
    return hasError;
}

int NYouTube::GetErrorCode() const {
    std::lock_guard<std::mutex> lock(iLocker);
    return errorCode;
}

QString NYouTube::GetErrorDescription() const {
    std::lock_guard<std::mutex> lock(iLocker);
    return errorText;
}

// An HTTP status of 400 or more wins over the network error. For example, 403 with an
// internalReason in its body is stored as code 403 with that reason.
bool NYouTube::ReplyError(QNetworkReply* reply, const QByteArray& body) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        SetError(status, ErrorText(body, reason));
        return true;
    }
    // With no HTTP error and no network error, nothing is stored and false is returned.
    if (reply->error() == QNetworkReply::NoError)
        return false;
    // Connection failures map to kErrNotConnected and an abort to kErrCancelled. Every other
    // network error keeps code -1 with Qt's error text.
    int code = -1;
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::NetworkSessionFailedError:
        code = youtube::kErrNotConnected;
        break;
    case QNetworkReply::OperationCanceledError:
        code = youtube::kErrCancelled;
        break;
    default:
        break;
    }
    SetError(code, reply->errorString());
    return true;
}

// ---- Credentials and login ----

void NYouTube::OSetUserName(const QString& name, const QString& pass) {
    // Categories are fetched again on every credential change. The token is dropped, so the next
    // WithLogin logs in with the new credentials.
    FetchStandardCategories();
    token.clear();
    // Both name and password must be present. Otherwise both are cleared, and later requests are
    // sent without logging in.
    if (!name.isEmpty() && !pass.isEmpty()) {
        iUserName = name;
        iPassword = pass;
    } else {
        iUserName.clear();
        iPassword.clear();
    }
}

// Sends at once when a token is held or when no user name is set; in the second case the request
// goes without authorisation. Otherwise the pair is queued, and only the first queued caller
// starts Login.
void NYouTube::WithLogin(std::function<void()> send, std::function<void()> failed) {
    if (!token.isEmpty() || iUserName.isEmpty()) {
        send();
        return;
    }
    waitingForLogin.append({std::move(send), std::move(failed)});
    if (!loggingIn)
        Login();
}

// loggingIn is set first, so WithLogin calls made while this login is in flight join the queue
// instead of starting a second login.
void NYouTube::Login() {
    loggingIn = true;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("accountType"), QStringLiteral("HOSTED_OR_GOOGLE"));
    form.addQueryItem(QStringLiteral("Email"), iUserName);
    form.addQueryItem(QStringLiteral("Passwd"), iPassword);
    form.addQueryItem(QStringLiteral("service"), QStringLiteral("youtube"));
    form.addQueryItem(QStringLiteral("source"), QCoreApplication::applicationName());
    QNetworkRequest r = Request(endpoints.loginAddress, false);
    r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The credentials go as a URL-encoded form body, never in the URL.
    QNetworkReply* reply = Manager()->post(r, form.toString(QUrl::FullyEncoded).toUtf8());
    // Kept in iTickets so CancelFetch can abort it. The aborted reply still finishes, so the
    // queued failure callbacks run.
    iTickets.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        iTickets.removeAll(reply);
        reply->deleteLater();
        loggingIn = false;
        const QByteArray body = reply->readAll();
        // The token is taken from the "Auth=" line; if several lines match, the last one wins. A
        // success answer without such a line counts as a failed login.
        bool ok = !ReplyError(reply, body);
        if (ok) {
            for (const QByteArray& line : body.split('\n'))
                if (line.startsWith("Auth="))
                    token = line.mid(5).trimmed();
            if (token.isEmpty()) {
                SetError(403, QStringLiteral("The login answer carried no token."));
                ok = false;
            }
        }
        // The queue is swapped out before the callbacks run. A callback that calls WithLogin again
        // then appends to a fresh queue, not to the list being walked.
        const auto waiting = std::exchange(waitingForLogin, {});
        for (const auto& [send, failed] : waiting)
            ok ? send() : failed();
    });
}

// ---- Categories ----

bool NYouTube::ParseCategories(const QByteArray& document, QList<YouTubeCategory>* out) {
    // Returns false and leaves `out` untouched when the XML cannot be parsed or holds no matching
    // category.
    Doc doc = ReadXml(document);
    if (!doc) {
        qInfo("Category fetch could not parse XML: %s", document.left(200).constData());
        return false;
    }
    Context c = NewContext(doc.get());
    // The path starts at the document node, so the root must be app:categories. Only categories
    // with a yt:assignable child are kept.
    const std::vector<xmlNode*> nodes = c ? NodesAt(c.get(), reinterpret_cast<xmlNode*>(doc.get()),
                                                    "app:categories/atom:category[yt:assignable]")
                                          : std::vector<xmlNode*>();
    if (nodes.empty()) {
        qInfo("Category fetch could not find nodes: %s", document.left(200).constData());
        return false;
    }
    QList<YouTubeCategory> found;
    for (xmlNode* node : nodes) {
        const QString term = Attribute(node, "term");
        const QString label = Attribute(node, "label");
        // The display name is the label, or the term when there is no label. For example, term
        // "Music" without a label gives {"Music", "Music"}.
        found.append({label.isEmpty() ? term : label, term});
    }
    *out = found;
    return true;
}

void NYouTube::FetchStandardCategories() {
    // Keeps the data service's scheme, host and port, replaces the path and drops any query.
    QUrl address(endpoints.dataService);
    address.setPath(QStringLiteral("/schemas/2007/categories.cat"));
    address.setQuery(QString());
    QNetworkReply* reply = Manager()->get(Request(address.toString(), false));
    iTickets.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        iTickets.removeAll(reply);
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A failed category fetch is only logged; the stored error is left alone, so it cannot
        // overwrite the error of another operation.
        if (reply->error() != QNetworkReply::NoError || status >= 400) {
            qInfo("categoryFetcher:%s failedWithError:%s", qPrintable(reply->url().toString()),
                  qPrintable(reply->errorString()));
            return;
        }
        QList<YouTubeCategory> categories;
        if (ParseCategories(reply->readAll(), &categories))
            youtube::SetOfferedCategories(categories);
    });
}

// ---- Listing ----

bool NYouTube::WaitForFeeds() const {
    std::lock_guard<std::mutex> lock(iLocker);
    return waitForFeeds;
}

void NYouTube::SetWaitForFeeds(bool waiting) {
    std::lock_guard<std::mutex> lock(iLocker);
    waitForFeeds = waiting;
}

// Returns a copy made under the lock, so the worker reads a consistent list.
QList<YouTubeVideoNode> NYouTube::GetFetchList() const {
    std::lock_guard<std::mutex> lock(iLocker);
    return iNodes;
}

void NYouTube::ClearFetchList() {
    std::lock_guard<std::mutex> lock(iLocker);
    iNodes.clear();
}

// Moves to the next page. For example, from index 1 with 50 per page it goes to 51.
bool NYouTube::IncreaseIndex() {
    index += iFilesPerDownload;
    return index != 0;
}

// Resets the listing state under the lock, so from this point the worker sees waitForFeeds true
// until the page and its thumbnails are done or have failed. It always returns true; the outcome
// comes through the error and waitForFeeds.
bool NYouTube::FethUploadsList() {
    ClearError();
    {
        std::lock_guard<std::mutex> lock(iLocker);
        iNodes.clear();
        finishedNodes = 0;
        iFeeds = 0;
        waitForFeeds = true;
    }
    WithLogin(
        [this] {
            // Index 1 starts a new listing, so the remembered ids are dropped. Later pages keep
            // them, so repeated videos can be left out.
            if (index.load() == 1)
                listedIds.clear();
            // For example, index 51 with 50 per page asks for start-index=51&max-results=50.
            const QString address = QStringLiteral("%1/users/default/uploads?start-index=%2&max-results=%3")
                                        .arg(endpoints.dataService)
                                        .arg(index.load())
                                        .arg(iFilesPerDownload.load());
            QNetworkReply* reply = Manager()->get(Request(address, true));
            iTickets.append(reply);
            // Bound to the reply itself, so it stops with the reply. The property tells
            // FeedArrived that the abort was for size, not a cancellation.
            connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
                if (received > kFeedMaxBytes || total > kFeedMaxBytes) {
                    reply->setProperty(kOversized, true);
                    reply->abort();
                }
            });
            connect(reply, &QNetworkReply::finished, this, [this, reply] { FeedArrived(reply); });
        },
        [this] { SetWaitForFeeds(false); });
    return true;
}

void NYouTube::FeedArrived(QNetworkReply* reply) {
    iTickets.removeAll(reply);
    reply->deleteLater();
    // Checked before ReplyError: the abort leaves OperationCanceledError on the reply, which would
    // otherwise be reported as a cancellation.
    if (reply->property(kOversized).toBool()) {
        SetError(-1, QStringLiteral("The list of videos is too large to read."));
        SetWaitForFeeds(false);
        return;
    }
    // Reads at most one byte past the limit.
    const QByteArray body = reply->read(kFeedMaxBytes + 1);
    if (ReplyError(reply, body)) {
        qInfo("error: %s", qPrintable(GetErrorDescription()));
        SetWaitForFeeds(false);
        return;
    }
    Doc doc = ReadXml(body);
    // The root must be atom:feed before the page is accepted, even as an empty one.
    Context c = doc ? NewContext(doc.get()) : Context();
    // Any other document (a sign-in page, a feed of another format) is no empty account.
    if (!c || NodesAt(c.get(), reinterpret_cast<xmlNode*>(doc.get()), "/atom:feed").empty()) {
        SetError(-1, QStringLiteral("The list of videos could not be read."));
        SetWaitForFeeds(false);
        return;
    }
    const std::vector<xmlNode*> entries =
        NodesAt(c.get(), reinterpret_cast<xmlNode*>(doc.get()), "/atom:feed/atom:entry");
    // Each node's slot is paired with its thumbnail address under the lock. The requests start
    // only after the lock is released, because FinishNode takes the same non-recursive mutex and
    // is called directly for nodes with no address.
    struct Fetch {
        int slot;
        QString address;
    };
    std::vector<Fetch> fetches;
    {
        std::lock_guard<std::mutex> lock(iLocker);
        for (xmlNode* e : entries) {
            YouTubeVideoNode node;
            node.title = StringAt(c.get(), e, "atom:title");
            // Entries without a video id skip the repeat check and are always listed.
            node.videoId = StringAt(c.get(), e, "media:group/yt:videoid");
            // A video listed already (a server that pages wrongly, or repeats itself) is left out: a page
            // of nothing but repeats then comes short and ends the paging instead of repeating it forever.
            if (!node.videoId.isEmpty()) {
                if (listedIds.contains(node.videoId))
                    continue;
                listedIds.insert(node.videoId);
            }
            node.videoUrl = endpoints.VideoUrl(node.videoId);
            // Parsed as ISO 8601 with milliseconds; a missing or malformed date leaves an invalid
            // QDateTime.
            node.date =
                QDateTime::fromString(StringAt(c.get(), e, "media:group/yt:uploaded"), Qt::ISODateWithMs);
            if (!NodesAt(c.get(), e, "media:group").empty())
                node.duration = static_cast<int16_t>(
                    std::max(0LL, StringAt(c.get(), e, "media:group/yt:duration/@seconds").toLongLong()) %
                    3600);
            // The entry is held by shared_ptr, so copies of the node share it. Its xml is a
            // standalone copy that outlives the feed's Doc.
            auto entry = std::make_shared<YouTubeVideoEntry>();
            entry->editUrl = StringAt(c.get(), e, "atom:link[@rel='edit']/@href");
            entry->xml = ElementDocument(e);
            node.entry = entry;
            // Uses the first thumbnail's url, or when that is empty, the one named hqdefault.
            QString address = StringAt(c.get(), e, "media:group/media:thumbnail[1]/@url");
            if (address.isEmpty())
                address = StringAt(c.get(), e, "media:group/media:thumbnail[@yt:name='hqdefault']/@url");
            // An entry without a state keeps its picture, and so does one whose state is
            // "restricted"; any other state clears the address.
            const QString state = StringAt(c.get(), e, "app:control/yt:state/@name");
            // A video the service is still processing, or has rejected, has no picture to show yet.
            if (!state.isEmpty() && state != QLatin1String(kRestrictedState))
                address.clear();
            // The slot is the index this node takes in iNodes on the next line.
            fetches.push_back({static_cast<int>(iNodes.size()), address});
            iNodes.append(node);
        }
        // Counts every node, including those with no picture to fetch. A page with no new entries,
        // empty or all repeats, ends the wait here.
        iFeeds = static_cast<int>(fetches.size());
        if (iFeeds == 0)
            waitForFeeds = false;
    }
    for (const Fetch& f : fetches) {
        if (f.address.isEmpty()) {
            // With no address the node is finished at once, and it still counts toward iFeeds.
            FinishNode(f.slot, QByteArray());
            continue;
        }
        // A picture that never comes, or never ends, must not hold the listing or fill the memory.
        QNetworkRequest request = Request(f.address, false);
        // The request is aborted if no data moves for imageTimeoutMs milliseconds.
        request.setTransferTimeout(imageTimeoutMs);
        QNetworkReply* image = Manager()->get(request);
        iImageTickets.append(image);
        // Aborting a reply that grows past the limit makes it finish with an error, and the node
        // then gets an empty picture.
        connect(image, &QNetworkReply::downloadProgress, image, [image](qint64 received, qint64 total) {
            if (received > kImageMaxBytes || total > kImageMaxBytes)
                image->abort();
        });
        connect(image, &QNetworkReply::finished, this, [this, image, slot = f.slot] {
            iImageTickets.removeAll(image);
            image->deleteLater();
            const int status = image->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Both a transport error and an HTTP status of 400 or more count as failure.
            const bool ok = image->error() == QNetworkReply::NoError && status < 400;
            if (!ok)
                qInfo("ImageFetcher:%s failedWithError:%s", qPrintable(image->url().toString()),
                      qPrintable(image->errorString()));
            // Reads at most one byte past the limit, so a body larger than the limit is recognised
            // and dropped.
            QByteArray picture = ok ? image->read(kImageMaxBytes + 1) : QByteArray();
            if (picture.size() > kImageMaxBytes)
                picture.clear();
            // A missing picture leaves the video listed with the stand-in image; the listing stands.
            FinishNode(slot, picture);
        });
    }
}

// Runs once per listed node, from FeedArrived or from a thumbnail reply.
void NYouTube::FinishNode(int slot, const QByteArray& image) {
    std::lock_guard<std::mutex> lock(iLocker);
    // A slot outside the list, e.g. after ClearFetchList has emptied it, is ignored.
    if (slot < 0 || slot >= iNodes.size())
        return;
    iNodes[slot].image = image;
    // The wait ends when the count reaches iFeeds. The >= keeps it ended if more calls come later.
    if (++finishedNodes >= iFeeds)
        waitForFeeds = false;
}

// Both lists are swapped out before aborting, because an aborted reply finishes and its handler
// removes it from the list. QPointer skips replies already deleted.
void NYouTube::CancelFetch() {
    const auto tickets = std::exchange(iTickets, {});
    const auto images = std::exchange(iImageTickets, {});
    for (const QPointer<QNetworkReply>& t : tickets)
        if (t)
            t->abort();
    for (const QPointer<QNetworkReply>& t : images)
        if (t)
            t->abort();
}

// ---- Upload, delete, rename ----

void NYouTube::StopThread() {
    // Without a delegate, the end of the operation is not reported.
    if (iDelegate)
        iDelegate->MarkDone();
}

// Returns false only when the file cannot be opened, with kErrCannotOpenFile stored and MarkDone
// called. Otherwise true means started, and the result comes later through the error and MarkDone.
bool NYouTube::UploadVideoFile(const YouTubeUploadRecord& record) {
    bytesCounter = 0;
    ClearError();
    // Opened once, here: the bytes sent are those of the file checked, whatever is put at its path while the
    // login is under way. Until the request owns it, the service does.
    auto* source = new FileAsOpened(record.path, this);
    if (record.path.isEmpty() || !source->OpenForUpload()) {
        delete source;
        qInfo("Invalid file for upload.");
        SetError(youtube::kErrCannotOpenFile,
                 QStringLiteral("The file \"%1\" cannot be read.").arg(record.path));
        StopThread();
        return false;
    }
    if (iDelegate)
        iDelegate->ShowItemName(record.title);
    QMimeDatabase mimes;
    // The type is chosen by the file name's extension only; an unknown extension falls back to
    // video/mp4.
    const QMimeType type = mimes.mimeTypeForFile(record.path, QMimeDatabase::MatchExtension);
    const QString mime = type.isDefault() ? QStringLiteral("video/mp4") : type.name();
    const QString slug = QFileInfo(record.path).fileName();
    // The callbacks hold a QPointer, so they see null if the file has already been destroyed.
    const QPointer<FileAsOpened> opened(source);
    WithLogin(
        [this, record, mime, slug, opened] {
            auto* body = new QHttpMultiPart(QHttpMultiPart::RelatedType);
            QHttpPart entry;
            entry.setHeader(QNetworkRequest::ContentTypeHeader,
                            QStringLiteral("application/atom+xml; charset=UTF-8"));
            entry.setBody(UploadEntry(record));
            body->append(entry);
            QHttpPart video;
            video.setHeader(QNetworkRequest::ContentTypeHeader, mime);
            video.setRawHeader("Content-Transfer-Encoding", "binary");
            // The video is read from disk as it is sent, never held whole.
            opened->setParent(body);
            video.setBodyDevice(opened.data());
            body->append(video);
            QNetworkRequest r =
                Request(endpoints.uploadService + QStringLiteral("/users/default/uploads"), true);
            // Percent-encoded, as the header's definition asks: a file name may hold line breaks, which would
            // otherwise end the header and start one of the name's choosing.
            r.setRawHeader("Slug", QUrl::toPercentEncoding(slug));
            QNetworkReply* reply = Manager()->post(r, body);
            body->setParent(reply);
            currentUpload = reply;
            // Progress is reported as the difference since the last report. For example, sent 300
            // after 100 reports 200; a value that does not grow is ignored.
            connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
                if (sent <= bytesCounter)
                    return;
                if (iDelegate)
                    iDelegate->ReportProgress(sent - bytesCounter, total, true);
                bytesCounter = sent;
            });
            // currentUpload is cleared only if it still points to this reply.
            connect(reply, &QNetworkReply::finished, this, [this, reply] {
                reply->deleteLater();
                if (currentUpload == reply)
                    currentUpload = nullptr;
                // The error is stored for every outcome, an abort included, where it becomes
                // kErrCancelled.
                ReplyError(reply, reply->readAll());
                bytesCounter = 0;
                StopThread();
            });
        },
        [this, opened] {
            // The login failed, so the file was never handed to a request; it is freed here.
            delete opened.data();
            StopThread();
        });
    return true;
}

void NYouTube::CancelUploadForFile() {
    if (!currentUpload)
        return;
    qInfo("Cancel upload");
    // currentUpload is cleared before the abort. The finished handler then finds it no longer
    // equal to its reply and leaves it alone.
    QPointer<QNetworkReply> upload = std::exchange(currentUpload, nullptr);
    upload->abort();
}

// Common end of delete and rename: drop the ticket, store any error, then report the end.
void NYouTube::OperationEnded(QNetworkReply* reply) {
    iTickets.removeAll(reply);
    reply->deleteLater();
    ReplyError(reply, reply->readAll());
    StopThread();
}

// Returns false at once, with no callback, for a null entry. Otherwise it returns true, and the
// result comes through the error and MarkDone.
bool NYouTube::DeleteEntry(const std::shared_ptr<const YouTubeVideoEntry>& entry) {
    if (!entry)
        return false;
    ClearError();
    WithLogin(
        [this, entry] {
            // The video is deleted by sending DELETE to the edit URL taken from the feed.
            QNetworkReply* reply = Manager()->deleteResource(Request(entry->editUrl, true));
            iTickets.append(reply);
            connect(reply, &QNetworkReply::finished, this, [this, reply] { OperationEnded(reply); });
        },
        [this] { StopThread(); });
    return true;
}

bool NYouTube::RenameEntry(const std::shared_ptr<const YouTubeVideoEntry>& entry, const QString& name) {
    if (!entry)
        return false;
    ClearError();
    // The new entry is built before any login. It is empty when the stored entry cannot be parsed.
    const QByteArray updated = WithMediaTitle(entry->xml, name);
    WithLogin(
        [this, entry, updated] {
            QNetworkRequest r = Request(entry->editUrl, true);
            r.setHeader(QNetworkRequest::ContentTypeHeader,
                        QStringLiteral("application/atom+xml; charset=UTF-8"));
            // Sends the whole updated entry back to the edit URL with PUT.
            QNetworkReply* reply = Manager()->put(r, updated);
            iTickets.append(reply);
            connect(reply, &QNetworkReply::finished, this, [this, reply] { OperationEnded(reply); });
        },
        [this] { StopThread(); });
    return true;
}
