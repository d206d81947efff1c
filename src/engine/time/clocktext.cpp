/*
 * Turns seconds into whole-second clock text, and numbers into fixed-decimal text that ignores the
 * locale.
 */
#include "time/clocktext.h"

#include <algorithm>
#include <charconv>

QString clockText(double seconds)
{
    // Rounds before splitting, so 59.5 gives 1:00; negative input gives 0:00.
    const long long whole = static_cast<long long>(std::max(0.0, seconds) + 0.5);
    const QLatin1Char zero('0');
    return whole >= 3600 ? QStringLiteral("%1:%2:%3").arg(whole / 3600).arg(whole / 60 % 60, 2, 10, zero).arg(whole % 60, 2, 10, zero)
                         : QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, zero);
}

std::string decimalText(double value, int decimals)
{
    char text[64];
    // A result longer than the 64-character buffer fails and becomes "nan".
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return written.ec == std::errc() ? std::string(text, written.ptr) : std::string("nan");
}
