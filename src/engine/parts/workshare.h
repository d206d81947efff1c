#pragma once

#include "store/failure.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// One task's share of work that a job array spreads over many: task `index` (from 0) of `count`.
// Every task sees the same inputs, so each takes its own by a rule they all agree on.
struct WorkShare {
    int index = 0;
    int count = 1;

    // "K/N", K from 0 to N−1; nothing when the text is not that (`tooLarge` says so when it is,
    // but with numbers past what a share takes).
    static std::optional<WorkShare> parse(const QString& text, QString* tooLarge = nullptr);
    // The task's place in its job array, from the scheduler's environment: Slurm's
    // SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_MIN, SLURM_ARRAY_TASK_COUNT (and _STEP when the array
    // has one), else Kubernetes' JOB_COMPLETION_INDEX with `countGiven` tasks (0: not given).
    // A Failure saying why when neither is there or they do not make a share.
    using Environment = std::function<QString(const char* name)>;
    static Expected<WorkShare> fromEnvironment(const Environment& variable, int countGiven);
    // The process's own environment.
    static QString processVariable(const char* name);

    // The positions in `paths` of the inputs this share takes: all sorted by path (byte order,
    // whatever order they came in), then every one whose place modulo `count` is `index`.
    std::vector<int> pick(const QStringList& paths) const;
};
