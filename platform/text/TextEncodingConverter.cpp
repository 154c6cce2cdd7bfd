/*
 * Implements the converter calls on iconv. TECCreateConverter opens a descriptor from the two
 * names text::IconvName gives, TECConvertText and TECFlushText run it, and
 * TECClearConverterContextInfo resets it. All of these share the descriptor held in the TECObject,
 * so partial input and shift state carry from one call to the next until the converter is cleared
 * or disposed.
 */
#include "platform/text/TextEncodingConverter.h"

#include <cerrno>
#include <iconv.h>

struct TECObject {
    iconv_t cd;
};

OSStatus TECCreateConverter(TECObjectRef* converter, TextEncoding from, TextEncoding to) {
    if (converter == nullptr)
        return paramErr;
    *converter = nullptr;
    const char* fromName = text::IconvName(from);
    const char* toName = text::IconvName(to);
    if (fromName == nullptr || toName == nullptr)
        return kTextUnsupportedEncodingErr;
    // iconv_open takes the target encoding first.
    iconv_t cd = iconv_open(toName, fromName);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return kTextUnsupportedEncodingErr;
    *converter = new TECObject{cd};
    return noErr;
}

OSStatus TECDisposeConverter(TECObjectRef converter) {
    if (converter == nullptr)
        return paramErr;
    iconv_close(converter->cd);
    delete converter;
    return noErr;
}

OSStatus TECClearConverterContextInfo(TECObjectRef converter) {
    if (converter == nullptr)
        return paramErr;
    // iconv with all-null arguments returns the descriptor to its initial shift state.
    iconv(converter->cd, nullptr, nullptr, nullptr, nullptr);
    return noErr;
}

OSStatus TECConvertText(TECObjectRef converter, ConstTextPtr input, ByteCount inputLength,
                        ByteCount* inputRead, TextPtr output, ByteCount outputLength,
                        ByteCount* outputWritten) {
    // Counts are zeroed first so that an early return reports nothing read and nothing written.
    if (inputRead)
        *inputRead = 0;
    if (outputWritten)
        *outputWritten = 0;
    if (converter == nullptr || (input == nullptr && inputLength > 0) ||
        (output == nullptr && outputLength > 0))
        return paramErr;
    char* in = reinterpret_cast<char*>(const_cast<UInt8*>(input));
    std::size_t inLeft = inputLength;
    char* out = reinterpret_cast<char*>(output);
    std::size_t outLeft = outputLength;
    OSStatus status = noErr;
    // iconv advances the pointers and counts as it goes, so after a failure the counts below still
    // cover what was converted before it: E2BIG means the output filled, EINVAL that the input
    // ended inside a character.
    if (inLeft > 0 && iconv(converter->cd, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG)
            status = kTECOutputBufferFullStatus;
        else if (errno == EINVAL)
            status = kTECPartialCharErr;
        else
            status = kTextMalformedInputErr;
    }
    if (inputRead)
        *inputRead = inputLength - inLeft;
    if (outputWritten)
        *outputWritten = outputLength - outLeft;
    return status;
}

OSStatus TECFlushText(TECObjectRef converter, TextPtr output, ByteCount outputLength,
                      ByteCount* outputWritten) {
    if (outputWritten)
        *outputWritten = 0;
    if (converter == nullptr)
        return paramErr;
    char* out = reinterpret_cast<char*>(output);
    std::size_t outLeft = outputLength;
    // With null input, iconv writes whatever returns the target to its initial state; any failure
    // here is reported as a full output.
    const bool full = iconv(converter->cd, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1);
    if (outputWritten)
        *outputWritten = outputLength - outLeft;
    return full ? kTECOutputBufferFullStatus : noErr;
}
