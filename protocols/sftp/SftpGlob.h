#pragma once
// Wildcard expansion against the server's folders: glibc's glob with its folder access routed to SFTP
// requests. The matches come back sorted by byte comparison, whatever the locale.

#include "protocols/sftp/SftpConnection.h"

#include <glob.h>
#include <string>
#include <vector>

// flags: GLOB_NOCHECK, GLOB_NOESCAPE, GLOB_BRACE, GLOB_TILDE as wanted. Returns glob's result (0, or
// GLOB_NOMATCH, GLOB_ABORTED, GLOB_NOSPACE); the matches go to out. With GLOB_NOCHECK a pattern that matches
// nothing comes back as the one result, its backslash quoting removed (unless GLOB_NOESCAPE).
int SftpRemoteGlob(SftpConnection& conn, const std::string& pattern, int flags,
                   int (*errorFunction)(const char* path, int error), std::vector<std::string>* out);
