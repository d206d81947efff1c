#pragma once

#include "source/framesource.h"
#include "source/imagesequence.h"
#include "source/videofile.h"

#include <memory>
#include <vector>

// Still images as frames, each at the moment it was taken; one that cannot be read is passed over
// and counted, as a damaged frame of a video is. Images passed over by a step are never decoded.
class StillImages final : public FrameSource {
public:
    explicit StillImages(std::vector<ImageSequence::Image> images);

    long long length() const override { return static_cast<long long>(images.size()); }
    bool next(long long& number, double& seconds) override;
    BandSource* picture(BandOrigin& origin) override;
    BandSource* hold() override;
    Failure failure() const override { return failed; }
    int skipped() const override { return unreadable.size(); }
    QStringList skippedNames() const override { return unreadable; }
    long long framesRead() const override { return decoded; }
    bool hasClockTimes() const override { return true; }
    QString frameWord() const override { return QStringLiteral("image"); }
    QString nothingRead() const override { return QStringLiteral("no image could be read"); }
    // Every image is numbered by its place in the list, and each can start a part.
    bool index() override { return true; }
    Failure seekToFrame(long long frame) override;
    Expected<std::unique_ptr<FrameSource>> anotherReader() const override;

private:
    std::vector<ImageSequence::Image> images;
    long long at = -1;
    std::unique_ptr<VideoFile> file; // the image decoded last
    std::unique_ptr<VideoFile> held; // one handed over with hold()
    long long decoded = 0;
    QStringList unreadable;
    Failure failed;
};
