/*
 * Turns what the caller already knows about a failed conversion into a line of English: a caught
 * exception, a strip's size, the direction the picture moved, or a format's limit. No state is
 * kept, so the calls may come in any order. cannotGrow() sorts its exception through JoinFailure
 * and hands a memory failure to notEnoughMemory(), while the other messages stand alone.
 */
#include "run/scanmessages.h"

#include "store/joinfailure.h"
#include "store/stripbuffer.h"

#include <QDir>
#include <QLocale>

#include <algorithm>

QString ScanMessages::cannotGrow(const QString& path, const std::exception& error, const StripBuffer& strip)
{
    const JoinFailure failure = JoinFailure::of(error);
    // The reason in `failure` is dropped here, because the strip's size tells the reader more than
    // the exception's text.
    if (failure.outOfMemory)
        return notEnoughMemory(path, strip);
    // One arg() call with several texts fills the places in a single pass, so a path that contains
    // "%2" is shown as it is.
    return QStringLiteral("Cannot convert %1: %2%3")
        .arg(QDir::toNativeSeparators(path), failure.reason, failure.cacheFolder ? QStringLiteral(".") : QString());
}

QString ScanMessages::notEnoughMemory(const QString& path, const StripBuffer& strip)
{
    // Three bytes a pixel. The leading 3.0 makes the product a double, so a large strip cannot
    // overflow an integer: 100000 rows of 1920 give 576000000 bytes, shown as 576 MB.
    const double bytes = 3.0 * strip.rows() * strip.cols();
    return QStringLiteral("Not enough memory to make the strip of %1 (%2 MB).")
        .arg(QDir::toNativeSeparators(path), QLocale(QLocale::English).toString(qRound64(bytes / 1e6)));
}

QString ScanMessages::nothingMoved(const QString& path, const QString& sideways, Direction slit)
{
    // An empty `sideways` means no motion along the slit was found, so no other direction is
    // suggested. Otherwise the hint names the direction the slit does not have.
    if (!sideways.isEmpty())
        return QStringLiteral("Cannot convert %1: nothing moved across the slit: the picture moved %2, along it, so "
                              "speed correction gives no band; --direction %3 takes a slit across that motion.")
            .arg(QDir::toNativeSeparators(path), sideways,
                 slit == Direction::Rows ? QStringLiteral("columns") : QStringLiteral("rows"));
    return QStringLiteral("Cannot convert %1: nothing moved across the slit, so speed correction gives no band.")
        .arg(QDir::toNativeSeparators(path));
}

QString ScanMessages::tooLong(StripFormat format, const QString& path, long long length, Direction slit,
                              long long longestSide, long long thickness)
{
    const QLocale english(QLocale::English);
    // The limit in lines becomes a limit in bands: 65535 lines at 4 a band give 16383. Both max()
    // calls matter, the inner against dividing by zero, the outer against suggesting 0 when a band
    // is thicker than the limit. QString::number() adds no group separators, so the number can be
    // typed back as an option.
    const QString fitting = QString::number(std::max(1LL, longestSide / std::max(1LL, thickness)));
    return QStringLiteral("%1 cannot hold the strip of %2: %3 %4, at most %5; %6 can, or with %1 "
                          "--split %7 (pieces) or --max-length %7 (fewer frames).")
        .arg(QString::fromLatin1(stripFormatName(format)), QDir::toNativeSeparators(path), english.toString(length),
             slit == Direction::Rows ? QStringLiteral("rows") : QStringLiteral("columns"), english.toString(longestSide),
             formatsThatHold(length), fitting);
}
