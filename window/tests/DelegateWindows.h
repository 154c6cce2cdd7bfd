#pragma once
// Real main windows made through the application's delegate, as the user's command for a new window makes
// them; every one left is closed at the end.

#include "document/NDocument.h"
#include "foundation/prefs/NPrefs.h"
#include "window/NMain.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

class DelegateWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        main = NMain::Shared();
        main->SetReady(true);
    }
    void TearDown() override {
        main->iMTM = nullptr;
        const QList<NDocument*> left = main->Documents();
        qDeleteAll(left);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        main->SetReady(false);
    }
    NMain* main = nullptr;
    NPrefs prefs;
};
