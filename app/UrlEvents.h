#pragma once
// Requests that other programs send the running instance: an "ftp://" or "sftp://" URL to open
// ('GURL'/'GURL'), an upload into a server folder with an answer to the asking process ('wdgt'/'upld'), and a
// set of server records with items to check ('Kstr'/'TIms'). Main thread only.

#include "document/WidgetUpload.h"
#include "platform/events/AEDataModel.h"

#include <QByteArray>
#include <QList>

#include <string>

class CServerInfo;

// Event classes, ids and keywords of these requests.
constexpr AEEventClass kWidgetEventClass = FourCC("wdgt");
constexpr AEEventID kWidgetUploadEvent = FourCC("upld");
constexpr AEEventID kWidgetAnswerEvent = FourCC("user");
constexpr AEEventClass kUploadItemsEventClass = FourCC("Kstr");
constexpr AEEventID kUploadItemsEvent = FourCC("TIms");
constexpr AEKeyword keyURLDestination = FourCC("dest");
constexpr AEKeyword keyWidgetPid = FourCC("wPID");
constexpr AEKeyword keyWidgetProtocol = FourCC("prot");
constexpr AEKeyword keyWidgetPassive = FourCC("pasi");
constexpr AEKeyword keyWidgetAddress = FourCC("addr");
constexpr AEKeyword keyWidgetUser = FourCC("user");
constexpr AEKeyword keyWidgetPassword = FourCC("pass");
constexpr AEKeyword keyWidgetPath = FourCC("path");
constexpr AEKeyword keyWidgetCode = FourCC("code");
constexpr AEKeyword keyUploadInfo = FourCC("Finf");
constexpr AEKeyword keyUploadItems = FourCC("Ftms");
constexpr AEKeyword keyUploadAccepted = FourCC("Crep");

// The text a widget sends for a value it does not have.
inline constexpr char kWidgetNoValue[] = "_kest_noval_";
// A server field of an upload-items request that keeps the record's default.
inline constexpr char kUploadValueNotSet[] = "HF_Value_Not_Set";

// Answers of a widget request, and of an upload-items request.
enum : SInt16 { kWidgetRefused = 0 }; // kWidgetWindowClosedCode is the document's
enum : SInt16 { kUploadItemsRead = 1, kUploadItemsMalformed = 2 };
// Versions of an upload-items request from this one on describe a server in 8 fields, before it in 7.
inline constexpr SInt32 kUploadItemsNamedVersion = 210;

OSErr HandleGetURLEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleWidgetUploadEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleUploadItemsEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

// A request's URL ("ftp://", "sftp://", or a host and path without a scheme) as every request reads it.
struct URLRequestParts {
    std::string host, port, user, password;
    bool sftp = false;
    // The path, decoded once when the text is a URL, starting with "/" when the URL has one; empty when it
    // names no path at all.
    QByteArray path;
    // The path as written, without the "/" after the host: one not ending in "/" names an item.
    std::string rawPath;
};
URLRequestParts SplitURLRequest(const QByteArray& text);
// The address of a requested server: the host, with its port when one is given (an IPv6 host in brackets).
std::string URLServerAddress(const std::string& host, const std::string& port);
// The fields every server record made from a request has, whatever asked for it.
void SetURLRequestFixedFields(CServerInfo* server, bool passive, int protocol);

// Carries out the URL request pending in the application delegate (a folder opens in a pane, a file is
// queued for download), then drops it. 0.
int ConnectOrQueueURLRequest();

// Answers the widget process of the request being read with the code, once; nothing when none is
// remembered.
void SendReplyAppleEvent(SInt16 code);
// Answers the widget process whose upload window it was; nothing for 0.
void SendWidgetAnswer(pid_t widget, SInt16 code);
// The widget process of the request being read; 0 for none. Once its window is open the window holds it.
pid_t RememberedWidgetPid();

// Puts the code into the reply unless it has one already, and the item numbers, in their order, when there
// are any.
void PutUploadItemsReply(SInt16 code, AppleEvent* reply, const QList<SInt32>* numbers);
