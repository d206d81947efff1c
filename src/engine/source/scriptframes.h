#pragma once

#include "band/picturebandsource.h"
#include "source/framefeed.h"
#include "source/framesource.h"

#include <opencv2/core/mat.hpp>

#include <optional>

// Frames a script hands over one at a time (a FrameFeed), each at the time it gives.
class ScriptFrames final : public FrameSource {
public:
    explicit ScriptFrames(FrameFeed& feed) : feed(feed) {}

    long long length() const override { return feed.count(); }
    bool next(long long& number, double& seconds) override;
    BandSource* picture(BandOrigin&) override;
    long long framesRead() const override { return at + 1; }
    QString frameWord() const override { return QStringLiteral("frame"); }
    QString nothingRead() const override { return QStringLiteral("no frame was given"); }

private:
    FrameFeed& feed;
    long long at = -1;
    cv::Mat frame;
    std::optional<PictureBandSource> held;
};
