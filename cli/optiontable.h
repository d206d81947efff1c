#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// An option whose value is one of a few names. Its help, its value's name in the help and its
// usage error are all made from the one list, so they never disagree.
struct ChoiceOption {
    struct Choice {
        QString name;
        QString help; // what it means, in a few words
        int value;
    };
    QString option; // "direction"
    QString lead;   // the help's words before the choices ("What each frame gives: "); may be empty
    std::vector<Choice> choices; // the first is the default

    // "rows (each band is rows, …) or columns (stacked left to right). Default: rows."
    QString helpText() const;
    // "rows|columns"
    QString valueName() const;
    // The value named `text`; nothing when none is.
    std::optional<int> valueOf(const QString& text) const;
    // "--direction must be rows or columns, not 'diagonal'."
    QString errorFor(const QString& text) const;
};

// The options of varnel-cli, from one table: each one's names, help and value, and the parser
// that reads them. Options are asked for by their long name.
class OptionTable {
public:
    OptionTable();

    // False, with errorText(), when the arguments are not options the table knows.
    bool parse(const QStringList& arguments) { return parser.parse(arguments); }
    QString errorText() const { return parser.errorText(); }
    bool isSet(const QString& name) const { return parser.isSet(name); }
    QString value(const QString& name) const { return parser.value(name); }
    QStringList values(const QString& name) const { return parser.values(name); }
    QStringList inputs() const { return parser.positionalArguments(); }
    // --help, --help-all or --version was given: their text.
    std::optional<QString> helpOrVersion() const;
    // The first of `names` that is set; empty when none is.
    QString firstSet(const QStringList& names) const;

    // The options whose value is one of a few names.
    static const ChoiceOption& direction();
    static const ChoiceOption& side();
    static const ChoiceOption& band();
    static const ChoiceOption& order();

private:
    QCommandLineParser parser;
};
