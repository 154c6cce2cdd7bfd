/*
 * Builds a progress-bar part that stores its indicator and uses the initial value as its width.
 */
#include "engine/transfer/DividableProgressbar.h"

DividableProgressbar::DividableProgressbar(void* controlRef, int16_t initialValue) : control(controlRef) {
    width.Write(static_cast<float>(initialValue));
}
