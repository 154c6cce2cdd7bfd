#pragma once
// Views and buttons that take themselves out of their parent's layout and come back to the same place:
// Hide and Show may be called any number of times in any order, and the widget keeps its frame meanwhile.

#include "window/NFocusButton.h"

#include <QBoxLayout>
#include <QPointer>
#include <QSize>
#include <QWidget>

// The box layout under `root` that holds `widget`, and its index there; null when none does.
QBoxLayout* NSHLayoutOf(QLayout* root, const QWidget* widget, int* index);

template <class Base> class NSHWidget : public Base {
public:
    using Base::Base;

    void Hide() {
        if (iIsDisplayed) {
            iSuperView = Base::parentWidget();
            iBox = iSuperView != nullptr ? NSHLayoutOf(iSuperView->layout(), this, &iIndex) : nullptr;
            if (iBox != nullptr)
                iBox->removeWidget(this);
            Base::hide();
        }
        iIsDisplayed = false;
    }
    void Show() {
        if (!iIsDisplayed) {
            if (iBox != nullptr)
                iBox->insertWidget(std::min(iIndex, iBox->count()), this);
            Base::show();
            if (iSuperView != nullptr)
                iSuperView->update(Base::geometry());
        }
        iIsDisplayed = true;
    }
    bool IsDisplayed() const { return iIsDisplayed; }

private:
    bool iIsDisplayed = true;
    QPointer<QWidget> iSuperView;
    QPointer<QBoxLayout> iBox;
    int iIndex = 0;
};

using NSHButton = NSHWidget<NFocusButton>;

class NSHView : public NSHWidget<QWidget> {
public:
    explicit NSHView(QWidget* parent = nullptr) : NSHWidget<QWidget>(parent) {}
    // Records the size the layout gave the view; OryginalSize answers it (the current size before).
    void AwakeFromNib() { iSize = size(); }
    QSize OryginalSize() const { return iSize.isValid() ? iSize : size(); }

private:
    QSize iSize;
};
