/*
 * Turns a K/N text or a scheduler's environment variables into a share, then deals out the inputs
 * by it. Both ways of making a share check that the index lies below the count, which pick()
 * relies on. Tasks never talk to each other: the shares fit together only when every task has the
 * same paths and the same count.
 */
#include "parts/workshare.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace {
// A whole number of at most nine digits (no sign, no spaces), or nothing.
std::optional<int> wholeNumber(const QString& text)
{
    // Nine digits at most keep each value within an int, so the conversion below cannot overflow,
    // nor can the subtraction of two such values in fromEnvironment().
    static const QRegularExpression digits(QStringLiteral("^\\d{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}
} // namespace

std::optional<WorkShare> WorkShare::parse(const QString& text, QString* tooLarge)
{
    const int slash = text.indexOf(QLatin1Char('/'));
    static const QRegularExpression form(QStringLiteral("^\\d+/\\d+$"));
    // Written only for text of the right form with a number too long; "4/4" or "a/b" also gives
    // nothing but leaves tooLarge untouched.
    if (tooLarge && form.match(text).hasMatch() && (!wholeNumber(text.left(slash)) || !wholeNumber(text.mid(slash + 1))))
        *tooLarge = QStringLiteral("K and N are at most 999999999");
    const std::optional<int> index = wholeNumber(text.left(slash));
    const std::optional<int> count = wholeNumber(text.mid(slash + 1));
    // Without a slash, left(-1) and mid(0) both give the whole text, so "7" would pass as 7 and 7
    // but for the first test.
    if (slash < 0 || !index || !count || *count < 1 || *index >= *count)
        return std::nullopt;
    return WorkShare{*index, *count};
}

QString WorkShare::processVariable(const char* name)
{
    // An unset variable comes back as an empty string, which fromEnvironment() treats as not set.
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

// Slurm's variables win when both schedulers' are set, and countGiven is then ignored.
Expected<WorkShare> WorkShare::fromEnvironment(const Environment& variable, int countGiven)
{
    const QString slurmTask = variable("SLURM_ARRAY_TASK_ID");
    if (!slurmTask.isEmpty()) {
        const std::optional<int> id = wholeNumber(slurmTask);
        const std::optional<int> first = wholeNumber(variable("SLURM_ARRAY_TASK_MIN"));
        const std::optional<int> count = wholeNumber(variable("SLURM_ARRAY_TASK_COUNT"));
        const QString stepText = variable("SLURM_ARRAY_TASK_STEP");
        const std::optional<int> step = stepText.isEmpty() ? std::optional<int>(1) : wholeNumber(stepText);
        if (!id || !first || !count || !step)
            return Failure(QStringLiteral("the Slurm array variables SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_MIN and "
                                          "SLURM_ARRAY_TASK_COUNT are not whole numbers."));
        if (*count < 1 || *step < 1)
            return Failure(QStringLiteral("SLURM_ARRAY_TASK_%1 is 0: an array has at least one task, a step at least 1.")
                               .arg(*count < 1 ? QStringLiteral("COUNT") : QStringLiteral("STEP")));
        // --array=0-9 or 1-100:2: the tasks are evenly spaced, so the share is the task's place.
        const int offset = *id - *first;
        // For 1-100:2, task 5 has offset 4 and so place 2 of 50. In the list 1,2,7, task 7 would
        // get place 6 of 3 and is refused.
        if (offset < 0 || offset % *step != 0 || offset / *step >= *count)
            return Failure(QStringLiteral("task %1 of the Slurm array does not lie on its range: give the array as "
                                          "START-END[:STEP] (--array=0-15), not a list.").arg(*id));
        return WorkShare{offset / *step, *count};
    }
    const QString completionIndex = variable("JOB_COMPLETION_INDEX");
    if (!completionIndex.isEmpty()) {
        const std::optional<int> index = wholeNumber(completionIndex);
        if (countGiven < 1)
            return Failure(QStringLiteral("JOB_COMPLETION_INDEX gives the task's index but not the count: add "
                                          "--shard-count N (the Job's completions)."));
        if (!index || *index >= countGiven)
            return Failure(QStringLiteral("JOB_COMPLETION_INDEX is '%1', not a whole number below --shard-count %2.")
                               .arg(completionIndex).arg(countGiven));
        return WorkShare{*index, countGiven};
    }
    return Failure(QStringLiteral("neither Slurm's SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_COUNT (a "
                                  "job array) nor JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) is set; give K/N."));
}

std::vector<int> WorkShare::pick(const QStringList& paths) const
{
    // Positions are sorted instead of the paths, so the result still indexes the caller's list.
    std::vector<int> order(static_cast<size_t>(paths.size()));
    std::iota(order.begin(), order.end(), 0);
    // Byte order of the paths' UTF-16, the same on every machine and in every locale.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return paths.at(a) < paths.at(b); });
    std::vector<int> taken;
    // Of five paths, share 1/2 takes sorted places 1 and 3, and share 0/2 takes 0, 2 and 4. A
    // share whose index is past the last path gets nothing. A count of 0 would never advance.
    for (size_t place = static_cast<size_t>(index); place < order.size(); place += static_cast<size_t>(count))
        taken.push_back(order[place]);
    return taken;
}
