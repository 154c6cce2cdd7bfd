// The history window's value transformers: the texts shown for stored values, and the filters a typed
// search text makes, applied to events as the window applies them.
#include "queue/history/HistoryTransformers.h"
#include "queue/history/HistoryStoreNames.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>

namespace {

// Each lookup registers the transformers first, so no test depends on another having run before
// it.
std::shared_ptr<ValueTransformer> Named(const char* name) {
    RegisterHistoryTransformers();
    return ValueTransformer::ValueTransformerForName(QString::fromLatin1(name));
}

// A reverse transform that yields no HistoryFilter fails the test, but a default filter is still
// returned so the caller can go on.
HistoryFilter FilterOf(const char* transformer, const QVariant& typed) {
    const QVariant filter = Named(transformer)->ReverseTransformedValue(typed);
    EXPECT_TRUE(filter.canConvert<HistoryFilter>());
    return filter.value<HistoryFilter>();
}

// An event holding only the command, status, name and description keys that the filters test.
QVariantMap Event(int cmd, int status, const QString& name, const QString& description) {
    return {{kLogCommand, cmd}, {kLogStatus, status}, {kLogName, name}, {kLogDescription, description}};
}

// The process's time zone for one test.
class ZoneForTest {
public:
    // Keeps the earlier TZ so the destructor can put it back. tzset makes the C library read the
    // new value at once rather than at its next time call.
    explicit ZoneForTest(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            iOld = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // A TZ that was unset, or set to an empty string, is left unset afterwards.
    ~ZoneForTest() {
        if (iOld.empty())
            unsetenv("TZ");
        else
            setenv("TZ", iOld.c_str(), 1);
        tzset();
    }

private:
    std::string iOld;
};

TEST(HistoryTransformers, ForwardTexts) {
    // With the zone fixed to UTC, the UTC time below (14:07:09 on 5 March 2026) is shown with the
    // same hour on any machine.
    const ZoneForTest zone("UTC");
    const QDateTime date(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::UTC);
    struct Case {
        const char* transformer;
        QVariant value;
        QVariant shown;
    };
    const Case cases[] = {
        // Dates: the locale's medium date and time (this machine's locale is C).
        {NDateTransformer::kName, date, QStringLiteral("5 Mar 2026 14:07:09")},
        {NDateTransformer::kName, QStringLiteral("yesterday"), QString()},
        {NDateTransformer::kName, QVariant(), QVariant()},
        // Commands by number; unknown numbers and non-numbers are blank.
        {NCommandTransformer::kName, 1, QStringLiteral("CONNECT")},
        {NCommandTransformer::kName, 2, QStringLiteral("RECONNECT")},
        {NCommandTransformer::kName, 3, QStringLiteral("LOGIN")},
        {NCommandTransformer::kName, 7, QStringLiteral("CWD")},
        {NCommandTransformer::kName, 10, QStringLiteral("GET")},
        {NCommandTransformer::kName, 11, QStringLiteral("PUT")},
        {NCommandTransformer::kName, 12, QStringLiteral("MKDIR")},
        {NCommandTransformer::kName, 13, QStringLiteral("REMOVE")},
        {NCommandTransformer::kName, 14, QStringLiteral("RENAME")},
        {NCommandTransformer::kName, 4, QString()},
        {NCommandTransformer::kName, QStringLiteral("10"), QString()},
        {NCommandTransformer::kName, QVariant(), QVariant()},
        // Status: the number, "-" for none.
        {NStatusTransformer::kName, 0, QStringLiteral("-")},
        {NStatusTransformer::kName, 226, QStringLiteral("226")},
        {NStatusTransformer::kName, -27, QStringLiteral("-27")},
        {NStatusTransformer::kName, QStringLiteral("550"), QString()},
        {NStatusTransformer::kName, QVariant(), QVariant()},
        // File names: the last component, the old one of a rename.
        {NFileNameTransformer::kName, QStringLiteral("a/b.txt --> a/c.txt"), QStringLiteral("b.txt")},
        {NFileNameTransformer::kName, QStringLiteral("/pub/docs/readme.md"), QStringLiteral("readme.md")},
        {NFileNameTransformer::kName, QStringLiteral("/pub/docs/"), QStringLiteral("docs")},
        {NFileNameTransformer::kName, QStringLiteral("-"), QStringLiteral("-")},
        {NFileNameTransformer::kName, QString(), QString()},
        {NFileNameTransformer::kName, 12, QString()},
        {NFileNameTransformer::kName, QVariant(), QVariant()},
        // The description as it is.
        {NMultiTransformer::kName, QStringLiteral("550 No such file"), QStringLiteral("550 No such file")},
    };
    for (const Case& c : cases) {
        // The trace names the transformer and value, so a failing row can be found among the
        // cases.
        SCOPED_TRACE(std::string(c.transformer) + " " + c.value.toString().toStdString());
        const QVariant shown = Named(c.transformer)->TransformedValue(c.value);
        // Validity is checked apart from the text. Both a null QVariant and an empty QString give
        // an empty toString(), so only isValid() tells "no value" from "blank".
        EXPECT_EQ(shown.isValid(), c.shown.isValid());
        EXPECT_EQ(shown.toString(), c.shown.toString());
    }
    // Date and file-name texts cannot be turned back into filters. Command, status and description
    // can, and the later tests build search filters from exactly those three.
    for (const char* name : {NDateTransformer::kName, NFileNameTransformer::kName})
        EXPECT_FALSE(Named(name)->AllowsReverseTransformation()) << name;
    for (const char* name : {NCommandTransformer::kName, NStatusTransformer::kName, NMultiTransformer::kName})
        EXPECT_TRUE(Named(name)->AllowsReverseTransformation()) << name;
}

TEST(HistoryTransformers, FiltersMadeFromTypedText) {
    struct Case {
        const char* transformer;
        QString typed;
        QString filter;
    };
    // Command text matches command names as a case-ignored substring. "RE" is in REMOVE (13),
    // RENAME (14) and RECONNECT (2), and "CONNECT" is in CONNECT (1) and RECONNECT (2). Text
    // matching no name gives cmd == 0, which no command above has. For the multi transformer,
    // "550" adds a status clause because it reads as a number, "get" adds a command clause for GET
    // (10), and a typed quote is escaped inside the literal.
    const Case cases[] = {
        {NCommandTransformer::kName, "RE", "(cmd == 13) OR (cmd == 14) OR (cmd == 2)"},
        {NCommandTransformer::kName, "re", "(cmd == 13) OR (cmd == 14) OR (cmd == 2)"},
        {NCommandTransformer::kName, "CONNECT", "(cmd == 1) OR (cmd == 2)"},
        {NCommandTransformer::kName, "X", "(cmd == 0)"},
        {NStatusTransformer::kName, "550", "(status == 550)"},
        // Not a number: no clause, nothing matches.
        {NStatusTransformer::kName, "abc", ""},
        {NStatusTransformer::kName, "5\"50", ""},
        {NMultiTransformer::kName, "550",
         "(status == 550) OR (name CONTAINS[c] \"550\") OR (cmd_description CONTAINS[c] \"550\")"},
        {NMultiTransformer::kName, "get",
         "(cmd == 10) OR (name CONTAINS[c] \"get\") OR (cmd_description CONTAINS[c] \"get\")"},
        {NMultiTransformer::kName, "a\"b",
         "(name CONTAINS[c] \"a\\\"b\") OR (cmd_description CONTAINS[c] \"a\\\"b\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transformer) + " " + c.typed.toStdString());
        EXPECT_EQ(FilterOf(c.transformer, c.typed).Description(), c.filter);
    }
    // No search gives no filter; a value that is no search text filters to nothing.
    for (const char* name :
         {NCommandTransformer::kName, NStatusTransformer::kName, NMultiTransformer::kName}) {
        // An invalid value means no search and yields no filter at all. The number 42 is not
        // search text and yields the match-nothing filter cmd == 0, for each of the three
        // transformers.
        EXPECT_FALSE(Named(name)->ReverseTransformedValue(QVariant()).isValid()) << name;
        EXPECT_EQ(FilterOf(name, 42).Description(), "(cmd == 0)") << name;
    }
}

TEST(HistoryTransformers, TypedTextIsMatchedAsAValue) {
    const QVariantMap quoted = Event(10, 226, "/pub/say \"hi\".txt", "226 Transfer complete");
    // The name is shaped to close a quote and add a clause that is always true. Each case must
    // match this event only when the typed text really occurs in one of its fields.
    const QVariantMap injected = Event(11, 550, "/pub/x\") OR (1 == 1", "550 Denied");
    const QVariantMap plain = Event(13, 250, "/pub/old.txt", "250 Deleted");
    struct Case {
        const char* transformer;
        QString typed;
        bool quoted, injected, plain;
    };
    // Each row says which of the three events must match. A lone quote finds both names that hold
    // one. "%" is a plain character, so it finds nothing. "rem" finds the plain event through
    // REMOVE, its command. "550" and "PUT" find the injected event by its status and command.
    // Status text that is not a number gives no clause and matches nothing.
    const Case cases[] = {
        {NMultiTransformer::kName, "\"hi\"", true, false, false},
        {NMultiTransformer::kName, "\") OR (1 == 1", false, true, false},
        {NMultiTransformer::kName, "\"", true, true, false},
        {NMultiTransformer::kName, "%", false, false, false},
        {NMultiTransformer::kName, "denied", false, true, false},
        {NMultiTransformer::kName, "550", false, true, false},
        {NMultiTransformer::kName, "rem", false, false, true},
        {NStatusTransformer::kName, "250", false, false, true},
        {NStatusTransformer::kName, "\" OR 1", false, false, false},
        {NCommandTransformer::kName, "PUT", false, true, false},
        {NCommandTransformer::kName, "X", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transformer) + " " + c.typed.toStdString());
        // One filter per case, tried on all three events.
        const HistoryFilter filter = FilterOf(c.transformer, c.typed);
        EXPECT_EQ(filter.Matches(quoted), c.quoted);
        EXPECT_EQ(filter.Matches(injected), c.injected);
        EXPECT_EQ(filter.Matches(plain), c.plain);
    }
    // Letters whose capitals are longer than they are still find themselves, case ignored.
    const QVariantMap street = Event(10, 226, QStringLiteral("/pub/Straße.txt"), "226 Transfer complete");
    // ß has no one-letter capital, since its full upper case is SS. So both typed forms must still
    // be found in the stored name with case ignored.
    for (const QString typed : {QStringLiteral("straße"), QStringLiteral("STRAßE")})
        EXPECT_TRUE(FilterOf(NMultiTransformer::kName, typed).Matches(street)) << typed.toStdString();
}

TEST(HistoryTransformers, LeadingInteger) {
    // The integer at the start of the text. Leading blanks and a sign are taken, and reading stops
    // at the first non-digit. No digits give 0, and 99999999999, past int's range, gives INT_MAX.
    const std::pair<const char*, int> cases[] = {{"550", 550},  {" 42abc", 42}, {"-27", -27},
                                                 {"abc", 0},    {"", 0},        {"+7", 7},
                                                 {"12 34", 12}, {"-", 0},       {"99999999999", INT_MAX}};
    for (const auto& [text, n] : cases)
        EXPECT_EQ(LeadingInteger(QString::fromLatin1(text)), n) << text;
}

} // namespace
