// The "spec" text of a computer running the program, read from TXT records as they come off the network,
// and the numbers packed into it.
#include "platform/bonjour/RdvSpec.h"

#include <gtest/gtest.h>

namespace {

// Each int becomes one raw byte, so length bytes above 127, such as 200, can be written directly.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

TEST(RdvSpec, FirstStringOfTheTxtRecord) {
    struct Case {
        const char* what;
        QByteArray record;
        QString spec;
    };
    // The spec is the first length-prefixed string, cut to what is present when the length byte
    // overruns, and empty once the whole record reaches 255 bytes: 254 bytes give 253 characters,
    // 255 give nothing.
    const Case cases[] = {
        {"no bytes", QByteArray(), QString()},
        {"one empty string", Bytes({0}), QString()},
        {"one string", Bytes({3, 'a', 'b', 'c'}), QStringLiteral("abc")},
        {"the first of two", Bytes({2, 'h', 'i', 3, 'x', 'y', 'z'}), QStringLiteral("hi")},
        {"length byte beyond the data", Bytes({200, 'a', 'b'}), QStringLiteral("ab")},
        {"length byte alone", Bytes({9}), QString()},
        {"UTF-8 text", QByteArray("\x02\xc3\xa9", 3), QStringLiteral("\u00e9")},
        {"254 bytes", QByteArray(1, char(253)) + QByteArray(253, 'k'), QString(253, QLatin1Char('k'))},
        {"255 bytes", QByteArray(1, char(254)) + QByteArray(254, 'k'), QString()},
        {"400 bytes", QByteArray(1, char(255)) + QByteArray(399, 'k'), QString()},
    };
    // Each failure names its case by the what text.
    for (const Case& c : cases)
        EXPECT_EQ(RdvSpecFromTxtRecord(c.record), c.spec) << c.what;
}

TEST(RdvSpec, ParametersAtTheirOffsets) {
    struct Case {
        QString spec;
        int param;
        int value;
    };
    // In KEST0400002121A the cases read 4000 as parameter 1, 2121 as parameter 2 and 1 from the
    // final letter as parameter 3, while a dash there reads as 0.
    const Case cases[] = {
        {QStringLiteral("KEST0400002121A"), 1, 4000},
        {QStringLiteral("KEST0400002121A"), 2, 2121},
        {QStringLiteral("KEST0400002121A"), 3, 1},
        {QStringLiteral("KEST0400002121-"), 3, 0},
        {QStringLiteral("KEST0400000000a"), 2, 0},
        // Exactly 14 characters: the ports are there, the flag character is not.
        {QStringLiteral("KEST0400002121"), 2, 2121},
        {QStringLiteral("KEST0400002121"), 3, 0},
        {QStringLiteral("KEST040000212"), 1, 0},
        {QString(), 2, 0},
        {QStringLiteral("KESTabcde02121A"), 1, 0},
        {QStringLiteral("KEST0400002121A"), 0, 0},
        {QStringLiteral("KEST0400002121A"), 4, 0},
        // This computer's own text: publishing on 4000, no server shared.
        {QStringLiteral("---- 4000    0 "), 1, 4000},
        {QStringLiteral("---- 4000    0 "), 2, 0},
        {QStringLiteral("---- 4000    0 "), 3, 0},
    };
    // Too short a text, non-digits where a number stands, and parameter numbers outside 1 to 3 all
    // give 0, as the cases show.
    for (const Case& c : cases)
        EXPECT_EQ(GetRdvParam(c.spec, c.param), c.value) << c.spec.toStdString() << " #" << c.param;
}

} // namespace
