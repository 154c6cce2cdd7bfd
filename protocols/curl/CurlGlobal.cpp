#include "protocols/curl/CurlGlobal.h"

#include <curl/curl.h>

bool CurlGlobalInit() {
    // A function-local static is initialised by exactly one thread while the others wait.
    static const bool done = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return done;
}
