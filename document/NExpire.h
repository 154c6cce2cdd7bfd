#pragma once
// The small modal panel in which the user picks until when signed links to S3 objects stay valid: a date
// and time (at the earliest now, at first 12 hours and 1 minute ahead) and the time left until then in words.

#include <QString>
#include <cstdint>

class QDateTimeEdit;
class QDialog;
class QLabel;

class NExpire {
public:
    NExpire();
    ~NExpire();
    NExpire(const NExpire&) = delete;
    NExpire& operator=(const NExpire&) = delete;

    // Runs the panel modally: the chosen expiry in whole seconds since 1970, or 0 when it was closed
    // without confirming or the time is below 60. showMessage: with the message line. 64-bit, for the
    // picker offers dates past January 2038.
    static int64_t GetExpirationTime(bool showMessage);
    // The time left text for that many seconds: "TimeMsg3" (days, hours, minutes) from one day on,
    // "TimeMsg2" (hours, minutes) from one hour on, else "TimeMsg1" (minutes).
    static QString RemainingText(int64_t seconds);

    // Fills iCalcTime from the picker.
    void DateDidChange();
    // The confirm button: the session ends normally.
    void Action();

    // ---- Fields, in order ----
    QLabel* iMessage = nullptr;
    QLabel* iCalcTime = nullptr;
    QDateTimeEdit* iDate = nullptr;
    QDialog* iWindow = nullptr; // owned

    // What the picker starts at, ahead of now.
    static constexpr int64_t kStartSeconds = 43260;
};
