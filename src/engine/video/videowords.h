#pragma once

#include "run/scanwords.h"
#include "video/slitvideosettings.h"

#include <QString>

#include <optional>

// The words a person writes to ask for a slit-scan video ("displace", "rows:0.5", "ffv1"), as
// ScanWords reads those of a strip.
class VideoWords {
public:
    static const NamedChoices& mode();
    static const NamedChoices& codec(); // no default: the container chooses (see VideoEncoder::codecFor)
    static const NamedChoices& tail();
    static const NamedChoices& audio();
    // x264's presets, fastest first.
    static const QStringList& presets();
    // The largest |K| of a delay: beyond it no frame would fit a disk anyway.
    static constexpr long long largestFactor = 10000;
    static constexpr long long largestMapDelay = 1000000;

    // "rows:K" or "columns:K", K a decimal (-0.5, 2, 1.25) within largestFactor.
    static std::optional<QString> readDelay(const QString& prefix, const QString& text, LineDelay& into);
};
