#pragma once
// The owner of the tasks under test: a pool of its own and a record of every message the task sends.

#include "foundation/threads/CPortComm.h"
#include "queue/pool/NClientManager.h"
#include "queue/task/NFtpTask.h"

#include <QByteArray>

#include <map>
#include <vector>

namespace pooltest {

class TestTaskDelegate : public NFtpTaskDelegate {
public:
    struct Question {
        QByteArray payload;
        int error = 0;
        unsigned buttons = 0;
        CPortComm* portComm = nullptr;
    };

    NClientManager pool;
    bool showsQuestions = true;        // false: a preview's document, which shows none
    unsigned autoAnswer = 0;           // not 0: every question is answered so at once
    std::map<int, unsigned> answerFor; // the answer to a question type, in place of autoAnswer
    std::vector<Question> questions;
    std::vector<int> finished;
    std::vector<int> tracedResults;
    std::vector<QByteArray> traces;
    int progressMessages = 0;

    NClientManager* CM() override { return &pool; }
    bool RespondsTo(Message m) const override { return m != Message::WFRMessage || showsQuestions; }
    void FtpTask_WFRMessage(const QByteArray& payload, NFtpTask*, int error, unsigned buttons,
                            CPortComm* portComm) override {
        questions.push_back({payload, error, buttons, portComm});
        const auto scripted = answerFor.find(error);
        const unsigned answer = scripted != answerFor.end() ? scripted->second : autoAnswer;
        if (answer != 0 && portComm != nullptr)
            portComm->WriteAnswer(answer, 0, nullptr);
    }
    void FtpTask_Progress(const void*, NFtpTask*, long) override { ++progressMessages; }
    void FtpTask_Trace(const QByteArray& piece, NFtpTask*) override { traces.push_back(piece); }
    void FtpTask_TraceResult(int result, NFtpTask*) override { tracedResults.push_back(result); }
    bool FtpTask_CommandFinished(int result, NFtpTask*) override {
        finished.push_back(result);
        return false;
    }
};

} // namespace pooltest
