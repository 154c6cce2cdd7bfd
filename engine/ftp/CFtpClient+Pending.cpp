// Default bodies of the operations whose families are not built yet. Each fails with kStateNotImplemented,
// so a command that reaches one ends with an error instead of a false success. Whoever builds a family
// deletes its block here and defines the operations in the family's own file.

#include "engine/ftp/CFtpClient.h"

namespace {
bool NotImplemented(CFtpClient* client) {
    client->state = kStateNotImplemented;
    return false;
}
} // namespace

// ---- Server-to-server copy ----
bool CFtpClient::StartServerToServer() {
    return NotImplemented(this);
}
bool CFtpClient::ServerToServerCopy() {
    return NotImplemented(this);
}
