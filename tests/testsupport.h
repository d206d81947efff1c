#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "openandwait.h"

#include <opencv2/core/mat.hpp>

#include <functional>

class MainWindow;
class QMessageBox;
class StripDocument;
class QWidget;

namespace fixtures {

// Frame k of a test video, BGR: blue and green carry k, red carries row + column, so every row
// and every column of every frame can be told apart.
cv::Mat patternFrame(int k, cv::Size size);
// The pattern's pixel as it must appear in the (RGB) strip.
cv::Vec3b expectedRgb(int k, int row, int col);

// Joins `count` bands of pattern frames of `size` to `document` as a camera would: frame k at
// clock time firstSeconds + k, cut at k % (the frame's extent along `direction`), `width` thick.
void recordClockBands(StripDocument& document, int count, cv::Size size, double firstSeconds, bool columns, int width);
void recordClockBands(const std::function<void(const cv::Mat&, const SliceSettings&, const BandOrigin&)>& join, int count,
                      cv::Size size, double firstSeconds, bool columns, int width);

// Writes a lossless video (FFV1 in AVI) of `frames` frames; `frameAt` makes frame k.
void writeVideo(const QString& path, int frames, cv::Size size,
                const std::function<cv::Mat(int)>& frameAt = {});

// A lossless video of a soft grey random texture passing leftwards behind a window of `size`
// (the texture `size.height` tall): frame k shows it from column leftAt(k) on (leftAt(k) >= 0).
void writePassingTexture(const QString& path, int frames, cv::Size size, const std::function<int(int)>& leftAt);

// Frame index that a strip pixel came from (the pattern's blue and green), and its row + column.
int frameOf(const cv::Vec3b& rgb);
int lineOf(const cv::Vec3b& rgb);

// A picture file as RGB pixels (OpenCV's reader); empty when it cannot be read.
cv::Mat readRgb(const QString& path);

// Two pictures, not empty, of one size and type, equal in every pixel.
bool samePixels(const cv::Mat& a, const cv::Mat& b);

// A file's bytes; empty when it cannot be read.
QByteArray bytesOf(const QString& path);

} // namespace fixtures

void initTestResources();

// A program run to its end (a minute at most) in `folder`: its exit status (-1 when it crashed or
// did not end) and what it wrote.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};
ProgramRun runProgram(const QString& program, const QStringList& arguments, const QString& folder,
                      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// varnel-cli (the one this build made) run to its end in `folder`, as runProgram().
ProgramRun runCli(const QStringList& arguments, const QString& folder,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
// varnel-cli within `megabytes` of address space (ulimit -v), as runCli(): a file that claims
// gigabytes must not cost them. Under a sanitizer, which reserves far more, without the limit.
ProgramRun runCliWithin(const QStringList& arguments, const QString& folder, long long megabytes);

// An empty folder `name` inside `parent`, whatever an earlier test left in it.
QString freshFolder(const QTemporaryDir& parent, const QString& name);

// Every file in `folder` whose name matches `nameFilter`, hidden ones too, sorted by name: what a
// run left behind.
QStringList filesIn(const QString& folder, const QString& nameFilter = QStringLiteral("*"));

// What the process `pid` has open, as /proc shows it: paths, "/folder/#123 (deleted)" for a file
// that has no name yet, "pipe:[…]"...
QStringList filesOpenBy(long long pid);

// The process `pid` leaves `signal` to its thread that waits for it: blocked, and that thread running.
bool processWaitsFor(long long pid, int signal);

// Pumps events until `done` holds or `timeoutMs` passes; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Answers the next modal file dialog: chooses `path` with `filter` selected, or cancels when `path`
// is empty. Call before the action that opens the dialog.
void answerNextFileDialog(const QString& path, const QString& filter = QString());

// The top-level message boxes now open, and closing them all.
QList<QMessageBox*> openMessageBoxes();
void closeMessageBoxes();
