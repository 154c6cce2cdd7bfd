#include "foundation/strings/XString.h"

CFDataRef XString::CreateCFData() const {
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                        static_cast<CFIndex>(text.size()));
}
