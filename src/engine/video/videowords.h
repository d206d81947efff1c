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

    // One word of a video's request, named as its front end names it ("--video-mode", Python's
    // "mode"), with what was given (nothing: not given).
    struct Word {
        QString name;
        std::optional<QString> value;
    };
    struct Request {
        QString output; // the video file: its extension names the container
        Word mode, delay, timeMap, maxDelay, tail, codec, crf, preset, audio;
    };
    // What the video shows (the mode and its delays) and how it is encoded, each message naming
    // the words as the front end does.
    static std::optional<QString> readVideo(const Request& words, SlitVideoSettings& into);

private:
    static std::optional<QString> readMode(const Request& words, SlitVideoSettings& into);
    static std::optional<QString> readEncoding(const Request& words, SlitVideoSettings& into);
};
