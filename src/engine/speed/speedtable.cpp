/*
 * Reads, writes and searches a list of motion samples kept in time order. Text becomes samples in
 * parse, which takes the first line that is neither blank nor a comment as the header and finds
 * its two columns by name. The search in nearest is binary and relies on that time order: parse
 * refuses a line that goes back, while add trusts its caller to keep it.
 */
#include "speed/speedtable.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cmath>

Failure SpeedTable::parse(const std::string& text, SpeedTable& table)
{
    // After a failure the table holds the lines accepted before the bad one, not what it held
    // earlier.
    table.samples.clear();
    const QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
    int timeColumn = -1;
    int speedColumn = -1;
    int columns = 0;
    int number = 0;
    for (QString line : lines) {
        // Blank and comment lines are counted too, so that the number in a message is the line's
        // place in the file.
        ++number;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        if (timeColumn < 0) {
            for (int k = 0; k < fields.size(); ++k) {
                const QString name = fields[k].trimmed();
                if (name == QLatin1String("time"))
                    timeColumn = k;
                else if (name == QLatin1String("pixels_per_frame"))
                    speedColumn = k;
            }
            if (timeColumn < 0 || speedColumn < 0)
                return Failure(QStringLiteral("line %1 is not the header \"time,pixels_per_frame\"").arg(number));
            columns = static_cast<int>(fields.size());
            continue;
        }
        // A table written with decimal commas splits each number in two.
        if (fields.size() > columns)
            return Failure(QStringLiteral("line %1 has %2 fields where the header has %3: numbers are written with a decimal point")
                               .arg(number)
                               .arg(fields.size())
                               .arg(columns));
        SpeedSample sample;
        sample.line = number;
        bool timeOk = false;
        bool speedOk = false;
        // A line may be shorter than the header as long as it reaches both needed columns.
        if (fields.size() > std::max(timeColumn, speedColumn)) {
            sample.seconds = fields[timeColumn].trimmed().toDouble(&timeOk);
            sample.pixelsPerFrame = fields[speedColumn].trimmed().toDouble(&speedOk);
        }
        if (!timeOk || !speedOk || !std::isfinite(sample.seconds) || !std::isfinite(sample.pixelsPerFrame))
            return Failure(QStringLiteral("line %1 does not hold a time and a number of pixels").arg(number));
        // Equal times are let through.
        if (!table.samples.empty() && sample.seconds < table.samples.back().seconds)
            return Failure(QStringLiteral("line %1 goes back in time").arg(number));
        table.samples.push_back(sample);
    }
    if (timeColumn < 0 || table.samples.empty())
        return Failure(QStringLiteral("it holds no line of motion"));
    return Failure::none();
}

Failure SpeedTable::read(const QString& path, SpeedTable& table)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(file.errorString());
    return parse(file.readAll().toStdString(), table);
}

std::string SpeedTable::csv() const
{
    // QString::number writes a point whatever the locale, as the table's readers expect.
    std::string text = "time,pixels_per_frame,confidence\n";
    for (const SpeedSample& sample : samples)
        text += QStringLiteral("%1,%2,%3\n")
                    .arg(QString::number(sample.seconds, 'f', 6), QString::number(sample.pixelsPerFrame, 'f', 6),
                         QString::number(sample.confidence, 'f', 3))
                    .toStdString();
    return text;
}

// Between samples at 1.0 and 2.0, a time of 1.5 is a tie and gives the earlier one, 1.6 the later;
// times outside the table give its first or last sample. The pointer looks into `samples`, so
// adding to the table can invalidate it.
const SpeedSample* SpeedTable::nearest(double seconds) const
{
    if (samples.empty())
        return nullptr;
    const auto later = std::lower_bound(samples.begin(), samples.end(), seconds,
                                        [](const SpeedSample& sample, double at) { return sample.seconds < at; });
    if (later == samples.begin())
        return &*later;
    if (later == samples.end())
        return &samples.back();
    const auto earlier = std::prev(later);
    return seconds - earlier->seconds <= later->seconds - seconds ? &*earlier : &*later;
}

double SpeedTable::pixelsAt(double seconds) const
{
    const SpeedSample* line = nearest(seconds);
    // An empty table gives 0, the same as a subject standing still.
    return line ? line->pixelsPerFrame : 0;
}
