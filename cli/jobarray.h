#pragma once

#include "clioptions.h"
#include "parts/workshare.h"

#include <QString>

#include <optional>

class OptionTable;

// A task of a job array over a batch or over one video's parts: its share of the work, from the
// options or the scheduler's environment.
class JobArray {
public:
    // --shard or --part (`option`): K/N, or auto from the scheduler's environment.
    static std::optional<QString> readShare(const OptionTable& args, const QString& option, std::optional<WorkShare>& share);
    // --shard, --skip-existing and --manifest.
    static std::optional<QString> readTask(const OptionTable& args, CliOptions& options);
    // Of the tasks planned for every input, only this task's share.
    static void takeShare(CliOptions& options);
};
