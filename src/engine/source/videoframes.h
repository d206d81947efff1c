#pragma once

#include "source/framesource.h"
#include "source/videofile.h"

#include <QString>

// A video file's frames. Unindexed, they are numbered in the order the decoder gives them; once
// indexed, by their place in the stream, and a frame that breaks that order (one the packets did
// not announce, a timestamp that goes back) asks for the file to be read again, counting. A frame
// without a timestamp is given one from the frame rate, marked estimated.
class VideoFrames final : public FrameSource {
public:
    VideoFrames(const QString& path, const DecodingOptions& options);

    // False, with errorText(), when the file cannot be read as a video.
    bool open();
    QString errorText() const { return QString::fromStdString(file.errorText()); }

    long long length() const override;
    double durationSeconds() const override { return file.info().durationSeconds; }
    cv::Size frameSize() const override { return {file.info().width, file.info().height}; }
    bool next(long long& number, double& seconds) override;
    BandSource* picture(BandOrigin& origin) override;
    BandSource* hold() override;
    Failure failure() const override;
    int skipped() const override { return file.damagedFrames(); }
    long long framesRead() const override { return file.framesRead(); }
    QString frameWord() const override { return QStringLiteral("frame"); }
    QString nothingRead() const override { return QStringLiteral("no frame could be decoded"); }
    bool mustReadAgain() const override { return numbersBroke; }
    bool canReadAgain() const override { return true; }
    bool unreadableWhenEmpty() const override { return true; }

    bool index() override;
    std::vector<long long> keyframes() const override { return file.indexedKeyframes(); }
    long long firstFrameFrom(double seconds) const override { return file.firstIndexedFrameFrom(seconds); }
    long long lastFrameBefore(double seconds) const override { return file.lastIndexedFrameBefore(seconds); }
    void takeOnly(long long first, long long last, long long step) override { file.takeOnly(first, last, step); }
    Failure seekToFrame(long long frame) override;
    Expected<std::unique_ptr<FrameSource>> anotherReader() const override;
    Failure useOneCore(int cores) override;

private:
    QString path;
    DecodingOptions options;
    VideoFile file;
    bool indexed = false;
    long long counted = 0;   // frames reached, for numbers without an index
    long long previous = -1; // the number reached last
    bool estimated = false;  // the frame reached has no timestamp of its own
    bool numbersBroke = false;
    // A frame handed over with hold(), and the one decoded meanwhile.
    VideoFrame held[2];
    int inHand = 0;
};
