#pragma once
// What the synchronisation tests share: the main thread's answer to the size question (go on), with the
// total each such question announces (the size of the second entry of the list it shows) kept in order.

#include "engine/ftp/CFtpClient.h"
#include "testenv/support/ScriptedMainThread.h"

#include <vector>

namespace synctest {

inline void RecordAnnouncedTotals(testenv::ScriptedMainThread& main, CFtpClient* client,
                                  std::vector<double>* totals) {
    main.SetQuestionReader([client, totals](CPortComm*, uintptr_t datum) {
        if (client->state == kFtpSetSize) {
            FileInfoClass* e = nullptr;
            int pos = 1;
            totals->push_back(reinterpret_cast<CFileInfoList*>(datum)->GetNext(&e, &pos)
                                  ? static_cast<double>(e->size)
                                  : -1);
        }
        return client->state;
    });
    main.Script(kFtpSetSize, kAnswerGoOn);
}

} // namespace synctest
