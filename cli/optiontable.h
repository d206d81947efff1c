#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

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

private:
    QCommandLineParser parser;
};
