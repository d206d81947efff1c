/*
 * Settles which of the planned inputs one task of a job array takes. readTask() reads the share
 * through readShare() and checks the options that depend on it; takeShare() then cuts the task
 * list down, so it needs both the share and the full list. The two readers return a usage message
 * on a problem and nothing on success.
 */
#include "jobarray.h"

#include "optiontable.h"
#include "run/scanwords.h"

#include <algorithm>

namespace {
const QString shardPlaceholder = QStringLiteral("{shard}");
} // namespace

std::optional<QString> JobArray::readShare(const OptionTable& args, const QString& option, std::optional<WorkShare>& share)
{
    // An absent option is no problem: `share` keeps what it held.
    if (!args.isSet(option))
        return std::nullopt;
    const QString text = args.value(option);
    if (text != QLatin1String("auto")) {
        QString tooLarge;
        share = WorkShare::parse(text, &tooLarge);
        // A non-empty `tooLarge` gives a more exact reason than the general K/N message, so it is
        // tested first.
        if (!share && !tooLarge.isEmpty())
            return QStringLiteral("--%1 %2: %3.").arg(option, text, tooLarge);
        if (!share)
            return QStringLiteral("--%1 must be K/N with K from 0 to N-1 (such as 3/8), or auto, not '%2'.").arg(option, text);
        return std::nullopt;
    }
    // Stays 0 when --shard-count is not given.
    long long count = 0;
    if (args.isSet("shard-count") && !ScanWords::wholeNumber(args.value("shard-count"), 1, count))
        return QStringLiteral("--shard-count must be a whole number from 1, not '%1'.").arg(args.value("shard-count"));
    // Capped before the cast, so a huge count cannot overflow an int: 3000000000 becomes
    // 1073741824.
    const Expected<WorkShare> fromScheduler =
        WorkShare::fromEnvironment(WorkShare::processVariable, static_cast<int>(std::min<long long>(count, 1 << 30)));
    if (!fromScheduler)
        return QStringLiteral("--%1 auto: %2").arg(option, fromScheduler.failure().message());
    share = *fromScheduler;
    return std::nullopt;
}

std::optional<QString> JobArray::readTask(const OptionTable& args, CliOptions& options)
{
    if (args.isSet("shard-count") && !(args.value("shard") == QLatin1String("auto") || args.value("part") == QLatin1String("auto")))
        return QStringLiteral("--shard-count goes with --shard auto or --part auto.");
    if (const std::optional<QString> problem = readShare(args, QStringLiteral("shard"), options.share))
        return problem;
    options.skipExisting = args.isSet("skip-existing");
    if (options.skipExisting && options.overwrite)
        return QStringLiteral("--skip-existing keeps what is there and --overwrite replaces it: give one of them.");
    // Pieces are written one after another, and how many there will be is known only at the end.
    if (options.skipExisting && args.isSet("split"))
        return QStringLiteral("--skip-existing cannot tell whether a strip in --split pieces was written whole: not with "
                              "--split.");
    if (args.isSet("manifest")) {
        const QString pattern = args.value("manifest");
        // A share of 0/1 is the whole work, so its manifest needs no placeholder; with more tasks,
        // a fixed name would be the same file for all of them.
        if (options.share && options.share->count > 1 && !pattern.contains(shardPlaceholder))
            return QStringLiteral("With --shard every task writes its own manifest: '%1' must hold {shard}.").arg(pattern);
        // With share 3/8, `run-{shard}.jsonl` becomes `run-3.jsonl`; without a share the number is
        // 0.
        options.manifest = QString(pattern).replace(shardPlaceholder, QString::number(options.share ? options.share->index : 0));
    }
    return std::nullopt;
}

void JobArray::takeShare(CliOptions& options)
{
    // Counted before the list is cut, and also when there is no share.
    options.inputsInAll = static_cast<int>(options.tasks.size());
    if (!options.share)
        return;
    QStringList inputs;
    for (const CliOptions::Task& task : options.tasks)
        inputs << task.input;
    QList<CliOptions::Task> taken;
    // pick() gives positions in `inputs`, which match those in `tasks` because the paths were
    // gathered in the same order.
    for (int position : options.share->pick(inputs))
        taken << options.tasks.at(position);
    options.tasks = taken;
}
