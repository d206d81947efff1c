#include "stripdocument.h"

#include "guilink.h"
#include "timescale.h"


StripDocument::StripDocument(QObject* parent) : QObject(parent), link(GuiLink::create(this)) {}

StripDocument::~StripDocument()
{
    // A save under way finishes its file: what the user asked to keep reaches the disk.
    waitForSave();
    link->cut();
}

bool StripDocument::addImgLine(const cv::Mat& frame, int position, int width, int axis, int side)
{
    return addBand(frame, SliceSettings{position, width, axis == 0 ? Direction::Rows : Direction::Columns,
                                        side == 0 ? AppendSide::Standard : AppendSide::Invert});
}

bool StripDocument::addBand(BandSource& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    return join(frame, slice, origin);
}

bool StripDocument::addBand(const cv::Mat& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    return join(frame, slice, origin);
}

template <typename Frame> bool StripDocument::join(Frame& frame, const SliceSettings& slice, const BandOrigin& origin)
{
    const StripBuffer& buffer = composer.strip();
    const bool restarts = buffer.isEmpty() || buffer.growthAxis() != slice.axis();
    const auto length = [&] { return buffer.growthAxis() == 0 ? buffer.rows() : buffer.cols(); };
    const int before = restarts ? 0 : length();
    try {
        if (!composer.addBand(frame, slice, origin))
            return false;
    } catch (const std::exception& error) {
        const JoinFailure failure = StripComposer::describe(error);
        Q_EMIT appendFailed(failure);
        return false;
    }
    ++revision;
    Q_EMIT bandsJoined(length() - before, slice.atFront() || restarts);
    return true;
}

void StripDocument::clear()
{
    composer.clear();
    ++revision;
    Q_EMIT cleared();
}

void StripDocument::save(const QString& path, StripFormat format, bool withScale)
{
    // The snapshot shares the strip's pixels, in memory or on disk; they are never rewritten, so
    // bands may go on joining. The times are a copy: a few bytes a band, once a save.
    startSave(path, [strip = composer.strip().snapshot(), times = times(), path, format, withScale] {
        if (withScale)
            return writeWithTimeScale(strip, times, path, format, true, {});
        return writeStrip(strip, path, format, true, {}, format == StripFormat::Png ? times.csv() : std::string());
    }, true);
}

void StripDocument::saveTimes(const QString& path)
{
    startSave(path, [times = times(), path] { return writeTextFile(times.csv(), path); }, false);
}

void StripDocument::startSave(const QString& path, std::function<QString()> write, bool picture)
{
    waitForSave(); // the previous save's thread has reported; let it end
    saving = true;
    const unsigned long long written = revision;
    saveThread = std::thread([link = link, write = std::move(write), path, written, picture, this] {
        const QString error = write();
        link->post([this, path, error, written, picture] { onSaveDone(path, error, written, picture); });
    });
}

void StripDocument::waitForSave()
{
    if (saveThread.joinable())
        saveThread.join();
}

void StripDocument::onSaveDone(const QString& path, const QString& error, unsigned long long written, bool picture)
{
    waitForSave(); // it has reported: nothing is left for it to do
    saving = false;
    if (error.isEmpty() && picture)
        savedRevision = written;
    Q_EMIT saveFinished(path, error);
}
