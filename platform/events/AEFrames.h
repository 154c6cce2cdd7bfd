#pragma once
// Events on the wire: a 4-byte big-endian length, then that many bytes of a binary property list
//   { "class": "GURL", "id": "GURL", "pid": 123, "reply": true, "rid": 7,
//     "params": { "----": { "type": "TEXT", "data": <bytes> }, "Finf": { "type": "list", "items": [...] } } }
// A frame longer than kAEMaxFrameSize or one that does not decode to such an event ends the connection.

#include "platform/events/AEDataModel.h"

// The whole frame, length included; empty when the event is too large to send.
QByteArray EncodeEventFrame(const AppleEvent& event);
// The event of one frame's property-list bytes (after the length); false when they are not one.
bool DecodeEventFrame(const QByteArray& body, AppleEvent* event);

// Collects bytes as they arrive and hands out whole frames.
class AEFrameReader {
public:
    enum class Result { NeedMore, Frame, Malformed };
    void Append(const char* bytes, qsizetype size) { iBuffer.append(bytes, size); }
    // The next complete event, in arrival order.
    Result Next(AppleEvent* event);

private:
    QByteArray iBuffer;
};
