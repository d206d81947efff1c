#pragma once

#include <QString>

#include <cstdio>

// A line to `stream`, flushed at once.
void printLine(std::FILE* stream, const QString& line);

// The live line on standard error that shows how a run goes, redrawn in place, and the lines
// printed above it. Not thread-safe: its owner holds its output lock around every call.
class ProgressLine {
public:
    // Shown only when `wanted` and standard error is a terminal.
    explicit ProgressLine(bool wanted = false);
    bool isShown() const { return shown; }
    // Redraws the line as `text`, cut to the terminal's width: a wrapped line could not be redrawn.
    void draw(QString text);
    void clear();
    // Clears the line and prints `line` to `stream`; the next draw() puts it back.
    void print(std::FILE* stream, const QString& line);

private:
    bool shown = false;
    bool drawn = false;
};
