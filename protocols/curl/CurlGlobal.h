#pragma once
// libcurl's global set-up is not safe to run twice at once, and every protocol built on libcurl may start on
// any thread: they all go through this one guard.

// Runs curl_global_init once per process, whichever thread comes first; the others wait for it. True when
// it succeeded. The set-up stays for the life of the process: no caller cleans it up, since another
// protocol may still be using libcurl.
bool CurlGlobalInit();
