// Placeholders of the listing side, so that the archive object links before its listing is written.

#include "window/NZIP.h"
#include "window/ZipListing.h"

CFolderCounter::~CFolderCounter() {
    Clear();
}
void CFolderCounter::Add(const char*, uint64_t) {}
// Add records nothing, so Sum gives zero for every folder.
uint64_t CFolderCounter::Sum(const char*) const {
    return 0;
}
void CFolderCounter::Clear() {}

// Each listing call returns at once with nothing, starting no worker and leaving the file list as
// it was.
void* NZIP::GetListingForFolder(const char*, const QString&) {
    return nullptr;
}
void NZIP::GetListing() {}
void NZIP::GetListing(const QStringList&) {}
int NZIP::ParseListingFrom(char*) {
    return 0;
}
int NZIP::DecodeLine(const char*) {
    return 0;
}
bool NZIP::ReadDate(const char**, int*) {
    return false;
}
int NZIP::MonthStringToNumber(const char*) {
    return 0;
}
bool NZIP::OnlyDigits(const char*) {
    return false;
}
// Every name counts as kZipOther, whatever its extension.
int NZIP::ZipType(const QString&) {
    return kZipOther;
}
QStringList NZIP::ZipExtensionsArray() {
    return {};
}
// Names are taken as UTF-8, with no escapes decoded.
QString NZIP::ConvertName(const char* bytes) {
    return QString::fromUtf8(bytes);
}
