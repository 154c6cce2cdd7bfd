#pragma once
// A transfer manager whose tasks are fakes: starting a row records it (or fails when told), stopping records
// the abort and the disconnect, timed work waits until the test runs it, a batch's slices take the same
// rows whatever the machine's speed, and the remote panes' refreshes are counted.

#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NAppHelp.h"
#include "queue/NMTM.h"
#include "queue/QueueConstants.h"
#include "queue/tests/pool/FakeClient.h"
#include "window/NBrowser.h"
#include "window/NTrace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace mtmtest {

struct Pending {
    int ms = 0;
    QPointer<QObject> context;
    std::function<void()> work;
};

class QueueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mtm = NMTM::Init([this](int ms, QObject* context, std::function<void()> work) {
            pending.push_back({ms, context, std::move(work)});
        });
        ASSERT_NE(mtm, nullptr);
        mtm->iRunner.begin = [this](NMTMRow* row) {
            if (refuse.count(row->pFileName.toStdString()) != 0)
                return false;
            begun.push_back(row->pFileName.toStdString());
            return true;
        };
        mtm->iRunner.abort = [this](NMTMRow* row) {
            aborted.push_back(row->pFileName.toStdString());
            return false;
        };
        mtm->iRunner.disconnect = [this](NMTMRow* row) {
            disconnected.push_back(row->pFileName.toStdString());
        };
        // Every reading of the slices' clock is a millisecond later, so a slice holds the same rows on a
        // fast machine as on a slow one.
        mtm->iSliceClock = [this] { return ++sliceMs; };
        mtm->iRefreshRemote = [this](const CServerInfo* server, const QString& path) {
            refreshed.push_back(
                std::string(server != nullptr && server->addr.Text() ? server->addr.Text() : "") + " " +
                path.toStdString());
        };
        SetLimitNow(5);
    }

    // The limit, with its delayed start dropped.
    void SetLimitNow(int limit) {
        mtm->SetLimit(limit);
        pending.clear();
    }

    // Runs the timed work due after `ms` (each piece once), as its timer would.
    int RunPending(int ms) {
        std::vector<Pending> due;
        std::vector<Pending> rest;
        for (Pending& p : pending)
            (p.ms == ms ? due : rest).push_back(std::move(p));
        pending = std::move(rest);
        int ran = 0;
        for (Pending& p : due)
            if (p.context) {
                p.work();
                ++ran;
            }
        return ran;
    }

    // A batch: its folder, then the items (a name ending in "/" is a folder).
    bool Queue(int kind, const std::vector<std::string>& names, const char* host = "127.0.0.1",
               const char* remote = "/up", const char* local = "/tmp/down", NMTMLink::JobEnded ended = {}) {
        CFileInfoList list;
        auto* base = new FileInfoClass(kind == queue::kRowUpload ? remote : "/remote", 0, kAttribFolder,
                                       static_cast<const UTCDateTime*>(nullptr), "", "", "");
        FSSpec spec{kLocalVolumeRefNum, "/tmp", std::string(local).substr(5)};
        base->SetFSSpec(&spec);
        list.Add(base);
        for (const std::string& name : names) {
            const bool dir = !name.empty() && name.back() == '/';
            const std::string shown = dir ? name.substr(0, name.size() - 1) : name;
            list.Add(new FileInfoClass(shown.c_str(), 1000, dir ? UInt32{kAttribFolder} : UInt32{0},
                                       static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        }
        const CServerInfo server = pooltest::Record(kServerProtocolFtp, host, "u");
        const bool queued =
            mtm->AddTasks(kind, &list, host != nullptr ? &server : nullptr, remote, local, std::move(ended));
        WaitForStarts();
        return queued;
    }

    // Queued rows start in later turns of the event loop, one a turn, until the limit is reached.
    void WaitForStarts() {
        QDeadlineTimer deadline(5000);
        while (mtm->StartsDue() && !deadline.hasExpired())
            QCoreApplication::processEvents();
        ASSERT_FALSE(mtm->StartsDue()) << "the queued rows did not start";
    }

    NMTMRow* Row(const std::string& name) const {
        for (int i = 0; i < mtm->Count(); ++i)
            if (mtm->RowAt(i)->pFileName.toStdString() == name)
                return mtm->RowAt(i);
        return nullptr;
    }
    int StateOf(const std::string& name) const { return Row(name) != nullptr ? Row(name)->State() : -1; }
    void Finish(const std::string& name, int result = kFtpNoErr) {
        NMTMRow* row = Row(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_FALSE(mtm->FtpTask_CommandFinished(result, row->Task()));
    }
    std::string States() const {
        std::string all;
        for (int i = mtm->Count() - 1; i >= 0; --i)
            all += std::to_string(mtm->RowAt(i)->State());
        return all; // oldest first
    }

    std::unique_ptr<NMTM> mtm;
    std::vector<Pending> pending;
    int64_t sliceMs = 0;
    std::set<std::string> refuse;
    std::vector<std::string> begun, aborted, disconnected, refreshed;
};

} // namespace mtmtest
