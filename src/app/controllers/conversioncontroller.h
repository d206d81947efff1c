#pragma once

#include "controllers/backgroundtask.h"
#include "controllers/conversionrun.h"
#include "dialogs/slitchoice.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>

#include <functional>
#include <memory>

class DecoderSlot;
class StripDocument;

// The window's file conversions: starts and stops the runs, joins each band to the document with
// the band settings the window shows at that moment, and tells how a run went. Runs that were
// stopped or replaced may still be letting go of their file; each is joined once it has reported.
class ConversionController : public QObject {
    Q_OBJECT
public:
    // `sliceNow`: the form's band settings, read at each band, so that a Position or Width changed
    // during a run applies from the next band.
    ConversionController(StripDocument* document, std::function<SliceSettings()> sliceNow, QObject* parent = nullptr);
    ~ConversionController() override;

    void start(const ScanRequest& request);
    // The run ends after its current band; whatever it reports then belongs to no run shown.
    void stop();
    bool isRunning() const { return conversions.isRunning() && latest == current; }
    // Some run, stopped or replaced, has not yet reported its end: a band of it may still come.
    bool hasRunsLeft() const { return conversions.hasRunsLeft(); }
    // "42 % · 0:13 left", or "1200 frames" when the run cannot tell how far it has come.
    QString progressText() const;

    // A tilted slit in the window turns about the point where the untilted band would cross the
    // frame's centre line (the form's Position): the band cut takes it as the line's distance
    // from the frame's centre.
    static SliceSettings bandIn(const SliceSettings& form, cv::Size frame);
    // What the form and the Slit and Range dialogs ask of the file at `path`, whose frames are `frame`.
    static ScanRequest requestFor(const QString& path, const FrameRange& range, const SliceSettings& form,
                                        const SlitChoice& slit, cv::Size frame);

Q_SIGNALS:
    // The run's first band is about to join: the strip is emptied for it. `frame`: the file's frames' size
    // (0 x 0 when the band does not tell it).
    void stripBegins(const QString& path, int frameWidth, int frameHeight);
    // The run the window follows has ended by itself (not by stop()).
    void finished();
    void tell(QMessageBox::Icon icon, const QString& title, const QString& text);

private:
    // What of a band the run decides rather than the form: its position (a moving slit), or all
    // of it (a speed-corrected band, a picture of its own).
    struct RunBand {
        bool position = false;
        bool whole = false;
    };
    bool joinBand(int run, const QString& path, RunBand fromRunOnly, BandSource& frame, const SliceSettings& fromRun,
                  const BandOrigin& origin, bool first, bool& goOn);
    void onRunEnded(int run, const ConversionOutcome& outcome);
    void reportEnd(const ConversionOutcome& outcome);

    StripDocument* document;
    std::function<SliceSettings()> sliceNow;
    std::shared_ptr<DecoderSlot> decoderSlot;
    int latest = 0;  // the run started last
    int current = 0; // the run the window follows; bands and ends of others are dropped
    std::shared_ptr<ConversionRun::Progress> progress; // the latest run's
    QElapsedTimer clock;
    BackgroundTask conversions; // last: its threads are joined before what they use goes
};
