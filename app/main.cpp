// Until the application shell exists the program only tells which version it is.
#include "askpass/CoreDumps.h"
#include "protocols/s3/S3Api.h"
#include "protocols/sftp/SftpChild.h"

#include <cstdio>
#include <cstdlib>

int main() {
    // Login and firewall passwords live in this process's memory.
    DisableCoreDumps();
    // Before any thread runs: the environment is never changed afterwards.
    setenv("SSH_ASKPASS", QuilletPath().c_str(), 1);
    // Once, before any thread can make an S3 request; a failure leaves S3 unusable but the rest working.
    const S3Status s3Status = S3_initialize("Kestrow/" KESTROW_VERSION, S3_INIT_ALL);
    if (s3Status != S3StatusOK)
        std::fprintf(stderr, "libs3 initialization error: %d - %s\n", s3Status, S3_get_status_name(s3Status));
    std::printf("Kestrow %s\n", KESTROW_VERSION);
    S3_deinitialize();
    return 0;
}
