// libFuzzer target: the bytes of a listing, cut into lines by the listing line buffer, go through format
// detection and the line parsers exactly as a live listing does; every line is also read as a server reply.
// The first byte chooses the listing format, the options, the system text and the size of the reads.
#include "engine/ftp/CReply.h"
#include "engine/ftp/ListingLineBuffer.h"
#include "engine/ftp/ListingParsers.h"
#include "foundation/files/TextConversion.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

const char* const kSystemTexts[4] = {"", "UNIX Type: L8", "MACOS WebSTAR FTP", "VMS OpenVMS V8.4"};

bool Setup() {
    setenv("TZ", "UTC0", 1);
    tzset();
    CreateSharedConverters();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    ++data;
    --size;

    ListingParseState state;
    const int format = control % 6;
    state.BeginListing(format);
    state.showDotFiles = (control & 0x08) != 0;
    state.showLinks = (control & 0x10) != 0;
    state.systemText = kSystemTexts[(control >> 5) & 3];
    state.clock = [] { return int64_t(1'798'761'600); }; // 2027-01-01 00:00 UTC: "after tomorrow" is live
    const size_t chunk = 1 + ((control >> 3) & 0x1F) * 97;

    CFileInfoList list;
    auto buffer = std::make_unique<ListingLineBuffer>();
    int pathStyle = 0;
    auto onLine = [&](char* line) {
        CReply reply(line, true);
        reply.AddLine(line, (control & 1) != 0);
        pathStyle = DetectPathStyleFrom(pathStyle, state.listFormat, state.systemText.c_str(), line);
        if (std::strchr(line, '(') != nullptr)
            (void)VmsProtectionToMode(std::strchr(line, '('));
        if (ParseListingLine(state, line, &list))
            return true;
        if (state.parseError != kParseNotUnderstood && state.parseError != kParseVmsNameOnly)
            return false;
        state.listFormat = kListFormatDetect;
        if (state.parseError == kParseNotUnderstood)
            state.parseError = kParseOk;
        return true;
    };
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        if (!buffer->Append(reinterpret_cast<const char*>(data) + at, n, onLine))
            return 0;
    }
    buffer->Finish(onLine);
    return 0;
}
