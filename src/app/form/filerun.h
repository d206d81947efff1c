#pragma once

#include <QObject>
#include <QString>

#include <memory>

class ConversionController;
class FilePane;
class SliceForm;
class StripChoices;
class StripDocument;
class TimeZero;
class VideoMaking;
struct ScanRequest;

// The chosen file's runs: its conversion into the strip, the slit-scan videos made of it and the
// search for its start signal, each with the band the form and the Slit and Range dialogs set at the moment it starts.
class FileRun : public QObject {
    Q_OBJECT
public:
    struct Parts {
        StripDocument* strip;
        StripChoices* chosen;
        SliceForm* sliceForm;
        const FilePane* file;
    };
    FileRun(const Parts& parts, QObject* parent);
    // Lets go of every run and video still under way, and joins them.
    ~FileRun() override;

    // Converts the chosen file; with `speedCorrected`, into bands as thick as the subject moved
    // where the slit allows it.
    void start(bool speedCorrected);
    void stop();
    // Make Video: asks what video of the chosen file, and makes it in the background.
    void makeVideo();
    // A video is made from a video file, not from a folder of images, one at a time.
    bool canMakeVideo() const;

    // The start signal is looked for in a file with sound, one search at a time.
    bool canFindStartSignal() const;

    ConversionController& conversion() { return *conversions; }
    VideoMaking& video() { return *videoMaking; }
    // Race time: the chosen file's zero, from a marker or its start signal.
    TimeZero& timeZero() { return *zero; }

Q_SIGNALS:
    // The run's first band is about to join: the strip is to be emptied for it.
    void stripBegins();

private:
    ScanRequest request() const;
    void onStripBegins(const QString& path, int frameWidth, int frameHeight);

    Parts parts;
    std::unique_ptr<ConversionController> conversions;
    std::unique_ptr<VideoMaking> videoMaking;
    std::unique_ptr<TimeZero> zero;
};
