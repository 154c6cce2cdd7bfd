#include "protocols/sftp/SCFtpClient.h"

#include <unistd.h>

SCFtpClient::SCFtpClient(const char* text) : CFtpClient(text) {}

SCFtpClient::~SCFtpClient() {
    if (streamIn >= 0)
        close(streamIn);
    if (streamOut >= 0 && streamOut != streamIn)
        close(streamOut);
    streamIn = streamOut = -1;
}
