#pragma once
// A document with its main window shown at a fixed size, as the program opens it.

#include "document/NDocument.h"
#include "testenv/support/WaitUntil.h"
#include "window/WndController.h"

#include <QMainWindow>

#include <chrono>
#include <gtest/gtest.h>

class OpenMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        document.MakeWindowControllers();
        wc = document.WC();
        ASSERT_NE(wc, nullptr);
        wc->Window()->resize(1000, 600);
        wc->Window()->show();
        // Lets the window lay itself out.
        testenv::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    NDocument document;
    WndController* wc = nullptr;
};
