/*
 * Builds the SFTP client on its base class, and ends its session when the client is destroyed.
 */
#include "protocols/sftp/SCFtpClient.h"

#include <unistd.h>

SCFtpClient::SCFtpClient(const char* text) : CFtpClient(text) {}

SCFtpClient::~SCFtpClient() {
    SCFtpClient::Disconnect();
}
