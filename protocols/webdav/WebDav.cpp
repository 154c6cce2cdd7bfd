#include "protocols/webdav/WebDav.h"

#include <curl/curl.h>
#include <mutex>

namespace {
std::once_flag curlOnce;
}

WebDav::WebDav(const char* text) : CFtpClient(nullptr) {
    std::call_once(curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    baseAddress = text != nullptr ? text : "";
    host = baseAddress.c_str();
    state = kFtpNoErr;
    currentDir = "";
    // Every server is asked for byte ranges; a server that ignores one answers 200 and the file is
    // written again from its start.
    restState = 0;
    transferType = "I";
    handle = curl_easy_init();
}

WebDav::~WebDav() {
    StopAndWaitForRun();
    if (handle != nullptr)
        curl_easy_cleanup(handle);
}
