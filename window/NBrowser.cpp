#include "window/NBrowser.h"

#include "foundation/prefs/NAppHelp.h"

QString NBrowser::ConvertSize(uint64_t bytes) {
    return NAppHelp::BytesToString(static_cast<double>(bytes));
}
