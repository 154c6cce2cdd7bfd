// Stand-ins until the archive object's editing jobs land.
#include "window/NZIP.h"

bool NZIP::Create(const QString&, const QString&, int, const QString&, const QStringList&) {
    return false;
}

bool NZIP::DeleteFile(const QString&) {
    return false;
}
