#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// --manifest: what became of each input of a run, a JSON line each, for a scheduler's bookkeeping.
class Manifest {
public:
    struct Outcome {
        QString status; // written, skipped or failed; empty: not reached
        QStringList outputs;
        long long frames = 0;
        long long bands = 0;
        double seconds = 0;
        QString error;
    };
    // The lines for `inputs` and their outcomes, in order; `interrupted`: the run was stopped, so
    // an input not reached says so.
    static std::string lines(const QStringList& inputs, const std::vector<Outcome>& outcomes, bool interrupted);
};
