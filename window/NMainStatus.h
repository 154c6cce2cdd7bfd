#pragma once
// The status line of the transfer queue's window: what the queue is doing, its overall progress, its total
// rate, the time it has left, and the button that stops its transfers.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class NMainStatus : public QWidget {
public:
    explicit NMainStatus(QWidget* parent = nullptr);

    // The overall progress as a fraction from 0 to 1.
    void SetFraction(double fraction);
    double Fraction() const;

    QLabel* iStatus1 = nullptr; // the activity; a long file name is shortened, never widens the window
    QLabel* iStatus2 = nullptr; // the total rate
    QLabel* iStatus3 = nullptr; // the time left
    QProgressBar* iProgress = nullptr;
    QPushButton* iStopButton = nullptr;
};
