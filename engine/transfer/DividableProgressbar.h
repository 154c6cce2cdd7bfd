#pragma once
// The record behind a connection's divided progress bar: the main bar (the connection's indicator) and one
// more record per added part, linked from the main bar. The engine keeps the parts' geometry and percentages;
// the window's progress-bar manager draws them when channel message 15 says the division changed.

#include "foundation/threads/CProtected.h"

#include <cstdint>

struct DividableProgressbar {
    // control: the progress indicator (the window's object; opaque here). The initial value becomes the
    // part's width.
    DividableProgressbar(void* control, int16_t initialValue);

    DividableProgressbar* parts[4] = {}; // per segment; the main bar's first part is the bar itself
    CProtected<float> width{0};
    CProtected<short> percent{0}; // 100: the part is finished
    void* control = nullptr;
    float originX = 0, originY = 0, height = 0, frameWidth = 0; // the main bar's frame
    DividableProgressbar* next = nullptr;                       // the list of added parts
};
