#pragma once

#include "band/slicesettings.h"
#include "output/stripwriter.h"

#include <QString>

#include <exception>

class StripBuffer;

// The one-line messages a run ends with, each naming the file.
class ScanMessages {
public:
    // A strip that could not grow (or be read back) past `strip`.
    static QString cannotGrow(const QString& path, const std::exception& error, const StripBuffer& strip);
    static QString notEnoughMemory(const QString& path, const StripBuffer& strip);
    // Speed correction gave no band, or only bands of no subject's motion: the picture moved along
    // the slit (`sideways` says where, when it did), not across it.
    static QString nothingMoved(const QString& path, const QString& sideways, Direction slit);
    // A strip `length` lines long, longer than `format`'s `longestSide`.
    static QString tooLong(StripFormat format, const QString& path, long long length, Direction slit,
                           long long longestSide, long long thickness);
};
