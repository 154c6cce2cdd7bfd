// The tool runner: starting the archive tools, reading their output, the password and overwrite questions,
// and moving extracted members into place.

#include "window/NZIP.h"

bool NZIP::StartZipProcess(const QStringList&, int*, int*, int*, const QString&) {
    return false;
}
bool NZIP::ExecuteTask(const QStringList&) {
    return true;
}
void NZIP::Cancel() {}
bool NZIP::NeedPassword(QStringList*, const QStringList&) {
    return false;
}
bool NZIP::CheckFiles(QStringList*, int) {
    return false;
}
void NZIP::CopyAcceptedFrom(FILE*, FILE*) {}
bool NZIP::MoveUnpackedFiles(const QString&) {
    return false;
}
bool NZIP::CreateDir(const QString&) {
    return false;
}
uint64_t NZIP::GetCurrentSizeFor(const QString&, const QString&) {
    return 0;
}
uint64_t NZIP::GetArchiveSize(const QString&) {
    return 0;
}
void NZIP::CollectErrors(int, bool, const std::function<void(int)>&) {}
void NZIP::ReportNames(int) {}
void NZIP::TakeNames(const char*, int, int*, double*) {}
bool NZIP::PumpArchive(int, int, FILE*) {
    return false;
}
int NZIP::ReapChild() {
    return -1;
}
void NZIP::ClearPassword() {}
void NZIP::AnswerPrompt(const char*, int) {}
bool NZIP::AppendFile(const QString&, const QString&) {
    return false;
}
bool NZIP::UnpackFile(const QString&, const QString&, int) {
    return false;
}
void NZIP::Unpack(QStringList) {}
void NZIP::Unpack2(QStringList) {}
void NZIP::Unpack3(QStringList) {}
void NZIP::Append(QStringList) {}
void NZIP::Append2(QStringList) {}
void NZIP::EndAppend(const QString&) {}
