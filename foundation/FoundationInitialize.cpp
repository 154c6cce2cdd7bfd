/*
 * Prepares the shared converters on every call and loads the four localized status texts only once
 * per process, guarded by a once-flag; termination disposes of the converters only.
 */
#include "foundation/FoundationInitialize.h"

#include "foundation/files/TextConversion.h"

#include <mutex>

CString gStatASCII;
CString gStatBINAR;
CString gStatMACBI;
CString gStatCOMBI;

namespace {
std::once_flag gStatusTextsLoaded;
}

void FoundationInitialize() {
    CreateSharedConverters();
    std::call_once(gStatusTextsLoaded, [] {
        gStatASCII.LoadLocalized(CFSTR("StatASCII"));
        gStatBINAR.LoadLocalized(CFSTR("StatBINAR"));
        gStatMACBI.LoadLocalized(CFSTR("StatMACBI"));
        gStatCOMBI.LoadLocalized(CFSTR("StatCOMBI"));
    });
}

void FoundationTerminate() {
    DisposeSharedConverters();
}
