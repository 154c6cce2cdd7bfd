#include "foundation/util/CCrc16.h"

void CCrc16::Update(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        Update(p[i]);
}
