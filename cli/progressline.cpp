/*
 * Keeps one line on stderr that is redrawn in place, and wipes it before a lasting line is
 * printed.
 */
#include "progressline.h"

#include "source/filenamecodec.h"

#include <sys/ioctl.h>

#include <unistd.h>

void printLine(std::FILE* stream, const QString& line)
{
    std::fputs(qPrintable(FileNameCodec::shown(line) + QLatin1Char('\n')), stream);
    std::fflush(stream);
}

// Nothing is drawn when stderr is not a terminal, so escape codes stay out of logs.
ProgressLine::ProgressLine(bool wanted) : shown(wanted && isatty(STDERR_FILENO)) {}

void ProgressLine::draw(QString text)
{
    if (!shown)
        return;
    winsize terminal {};
    // A wrapped line could not be wiped whole: at 80 columns, 80 or more characters become 78 and
    // an ellipsis.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &terminal) == 0 && terminal.ws_col > 1 && text.size() >= terminal.ws_col)
        text = text.left(terminal.ws_col - 2) + QChar(0x2026);
    std::fputs(qPrintable(QStringLiteral("\r\033[K") + text), stderr);
    std::fflush(stderr);
    drawn = true;
}

void ProgressLine::clear()
{
    if (!drawn)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}

void ProgressLine::print(std::FILE* stream, const QString& line)
{
    clear();
    printLine(stream, line);
}
