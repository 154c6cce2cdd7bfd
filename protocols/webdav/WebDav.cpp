#include "protocols/webdav/WebDav.h"

#include "protocols/curl/CurlGlobal.h"

#include <curl/curl.h>

WebDav::WebDav(const char* text) : CFtpClient(nullptr) {
    CurlGlobalInit();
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
