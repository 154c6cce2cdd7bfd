#pragma once
// The status line of the transfer queue's window: what the queue is doing, its overall progress, its total
// rate, the time it has left, and the button that stops its transfers.

#include <QWidget>

class NMainProgress;
class QLabel;
class QPushButton;
class QToolButton;

class NMainStatus : public QWidget {
public:
    explicit NMainStatus(QWidget* parent = nullptr);

    // The overall progress as a fraction from 0 to 1; the bar shows it at its own pace, Fraction() answers
    // the last one given.
    void SetFraction(double fraction);
    double Fraction() const { return iFraction; }

    QLabel* iStatus1 = nullptr; // the activity; a long file name is shortened, never widens the window
    QLabel* iStatus2 = nullptr; // the total rate
    QLabel* iStatus3 = nullptr; // the time left
    NMainProgress* iProgress = nullptr;
    QToolButton* iPVTaskButton = nullptr; // the owner's task button; hidden until it gives it an action
    QPushButton* iStopButton = nullptr;
    QToolButton* iToggle = nullptr; // the owner's drawer toggle; hidden until it gives it an action

private:
    double iFraction = 0;
};
