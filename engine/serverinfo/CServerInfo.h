#pragma once
// The in-memory description of one server connection: where to connect, how to log in, which protocol
// client to use and that client's options. Panes, clients, queued transfers and segmented downloads each
// hold their own copy.
//
// Two stored forms carry the same 28 items in the same order: the dictionary form (string keys; texts as
// QString, every other value as QByteArray, so it goes into a property list as it is) and the packed form
// (each item a 32-bit little-endian length and its bytes; texts as UTF-16LE). Only the account is stored
// scrambled; the login password and the proxy password are stored as they are.

#include "foundation/strings/CString.h"
#include "foundation/strings/XString.h"
#include "platform/cf/CFBase.h"
#include "platform/cf/MacTypes.h"
#include "platform/files/FilesTypes.h"

#include <QVariant>
#include <QVariantMap>
#include <cstddef>
#include <string>

class CServerInfo {
public:
    CServerInfo();
    CServerInfo(const CServerInfo& other);
    // The dictionary form; anything that is not a dictionary leaves the defaults.
    explicit CServerInfo(const QVariant& dictionary);
    // The packed form; a record may end after `shortname`, and reading stops quietly at a truncated item.
    CServerInfo(const UInt8* record, size_t length);
    CServerInfo& operator=(const CServerInfo& other);
    virtual ~CServerInfo();

    // Every field but `favorid`; the address-book reference becomes the other's.
    void Assign(const CServerInfo& other);

    // The address-book object the record came from; the record keeps its own reference (NULL allowed).
    void SetABObject(CFTypeRef object);
    CFTypeRef GetABObject() const { return abObject; }

    // The dictionary form, the account scrambled. Texts that hold nothing (an empty CString holder) are left
    // out.
    QVariantMap CreateDictionary() const;
    // Appends the packed form to *record. Lengths are counted in size_t, so items of any size fit; the
    // stored lengths stay 32-bit.
    bool WriteLegacyRecord(std::string* record) const;

    // `proxy` is "host@user:password". False with nothing set when there is no "@"; false with only the host
    // set when no ":" follows it. Any out pointer may be NULL.
    bool GetProxyParts(XString* host, XString* user, XString* password) const;
    // NULL parts count as "".
    void SetProxyParts(const char* host, const char* user, const char* password);

    // The firewall type (low byte of `fire`); for automatic detection (255) also the detected type into
    // *high.
    UInt8 GetFirewallType(UInt8* high) const;
    void SetFirewallType(UInt8 type, UInt8 high);
    // Stores a code as the detection reports it, unchanged.
    void SetFirewallCode(UInt16 code);

    // The items, in the order of both stored forms.
    CString name;          // display name; the empty holder by default
    XString addr;          // host, optionally with ":port"
    XString user;          // sent with USER
    XString pass;          // sent with PASS
    XString acc;           // sent with ACCT; the account marker of computer-to-computer connections
    CString remote;        // remote folder opened after login; the login account of Amazon S3
    FSSpec local;          // local folder shown beside the server; volume 0 when there is none
    bool passive = true;   // passive data connections
    UInt16 fire = 0;       // low byte: firewall type; high byte: the type that detection found and was kept
    bool remember = false; // carried flag
    UInt32 unicode;        // text encoding of the server's names
    bool percent = false;  // convert "%NN" in names
    bool alive = false;    // keep the connection alive
    SInt16 keepsec;        // keep-alive interval in seconds
    bool listla = false;   // list folders with "LIST -la"
    XString proxy;         // firewall "host@user:password"
    SInt64 favorid = 0;    // always 0; stored as eight zero bytes
    CString getfile;       // the address book's getFilePath
    CString icon;          // carried text
    SInt32 index = 0;      // carried number
    bool localset = false; // the record names a local folder
    SInt16 protocol = 0;   // protocol number (EServerProtocol)
    bool setperm = false;  // set permissions after an upload
    UInt16 permval;        // the permissions set when `setperm` is set
    CString shortname;     // short name; the empty holder by default
    bool protc = false;    // send "PROT C" instead of "PROT P" on TLS connections
    XString HttpUrl;       // the server's http address for links to remote items
    SInt16 OSType;         // remote system type, read by the SFTP client

private:
    void SetDefaults();
    void ReadDictionary(const QVariantMap& dictionary);
    void ReadRecord(const UInt8* record, size_t length);

    CFTypeRef abObject = nullptr;
};

// ((high << 8) | type) as 16 bits.
UInt16 MakeFirewallCode(UInt8 type, UInt8 high);
