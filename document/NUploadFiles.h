#pragma once
// The upload sheet of a client's question: the asking channel and the files the user chose.

#include <QStringList>

#include <memory>

class CPortComm;

class NUploadFiles {
public:
    CPortComm* iIdValue = nullptr; // the asking client's channel; none when no worker waits
    QStringList upFiles;

    // The chosen files an answer 1 carries: the receiver owns them.
    static std::unique_ptr<QStringList> TakeAnswerFiles(const char* payload, unsigned length);
};
