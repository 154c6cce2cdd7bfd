#pragma once
// The history window's conversions between stored event values and the texts shown, and from a typed search
// text to the filter of the events list. Registered by name when the window is first made.
//
// A filter holds the typed text as a value that is compared with the events' values; it never becomes part
// of a condition's text, so quotes, percent signs or any other characters in it only ever match themselves.

#include "platform/defaults/ValueTransformer.h"

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <vector>

// One test of a history filter on one event.
struct HistoryClause {
    enum Kind {
        Equal,    // the event's value equals the number
        Contains, // the event's text contains the text, case ignored
    };
    QString key;
    Kind kind = Equal;
    QVariant value;
};

// The clauses joined by OR; no clause matches nothing.
class HistoryFilter {
public:
    HistoryFilter() = default;
    explicit HistoryFilter(std::vector<HistoryClause> clauses) : iClauses(std::move(clauses)) {}

    // The event as its stored values by key ("cmd", "status", "name", "cmd_description").
    bool Matches(const QVariantMap& event) const;
    const std::vector<HistoryClause>& Clauses() const { return iClauses; }
    // For a person reading a log or a test: "(cmd == 13) OR (name CONTAINS[c] "x")".
    QString Description() const;

private:
    std::vector<HistoryClause> iClauses;
};
Q_DECLARE_METATYPE(HistoryFilter)

// The number a text begins with, after white space and an optional sign; 0 when it begins with none.
int LeadingInteger(const QString& text);
// The same as a 64-bit number, for byte counts: files of several GB are counted past what an int holds.
qint64 LeadingInteger64(const QString& text);

// The shown name of a command number; "" for a number that is not recorded.
QString HistoryCommandName(int command);

// The filter of the commands whose names contain the text (upper-cased), in the search's order.
std::vector<HistoryClause> HistoryCommandClauses(const QString& text);

// A date: its medium date and medium time in the user's locale; any other value: ""; none: none.
class NDateTransformer : public ValueTransformer {
public:
    static constexpr const char* kName = "NDateTransformer";
    QVariant TransformedValue(const QVariant& value) const override;
};

// A command number: its name; a typed text: the filter of the commands whose names contain it.
class NCommandTransformer : public ValueTransformer {
public:
    static constexpr const char* kName = "NCommandTransformer";
    QVariant TransformedValue(const QVariant& value) const override;
    QVariant ReverseTransformedValue(const QVariant& value) const override;
    bool AllowsReverseTransformation() const override { return true; }
};

// A status: the number, "-" for 0; a typed text: the events whose status is that number (a text that is not
// a number matches nothing).
class NStatusTransformer : public ValueTransformer {
public:
    static constexpr const char* kName = "NStatusTransformer";
    QVariant TransformedValue(const QVariant& value) const override;
    QVariant ReverseTransformedValue(const QVariant& value) const override;
    bool AllowsReverseTransformation() const override { return true; }
};

// An event's path: the last component of the path before " --> " (a rename shows its old name).
class NFileNameTransformer : public ValueTransformer {
public:
    static constexpr const char* kName = "NFileNameTransformer";
    QVariant TransformedValue(const QVariant& value) const override;
};

// Shows the value unchanged; a typed text filters by status number, command name, path and description.
class NMultiTransformer : public ValueTransformer {
public:
    static constexpr const char* kName = "NMultiTransformer";
    QVariant TransformedValue(const QVariant& value) const override { return value; }
    QVariant ReverseTransformedValue(const QVariant& value) const override;
    bool AllowsReverseTransformation() const override { return true; }
};

// Registers the five under their names (again: replaced by equal ones).
void RegisterHistoryTransformers();
