/*
 * Gives tests pictures with known pixels, and ways to drive dialogs, folders and child processes.
 * The pattern functions form a pair: patternFrame() encodes the frame number and position into
 * colours, and expectedRgb(), frameOf() and lineOf() read them back in RGB order, so a change to
 * one side needs the other. The waiting and dialog helpers depend on a running event loop, while
 * the process helpers read Linux's /proc or run a program to its end through runProgram().
 */
#include "testsupport.h"

#include "controllers/stripdocument.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <stdexcept>
#include <unistd.h>

namespace fixtures {

cv::Mat patternFrame(int k, cv::Size size)
{
    cv::Mat frame(size, CV_8UC3);
    // Frame 300 at row 2, column 3 becomes blue 44, green 1, red 5, since 300 = 44 + 256 * 1. Two
    // bytes hold the number, so frames repeat from 65536 on.
    for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c)
            frame.at<cv::Vec3b>(r, c) = cv::Vec3b(k & 255, (k >> 8) & 255, (r + c) & 255);
    return frame;
}

void recordClockBands(StripDocument& document, int count, cv::Size size, double firstSeconds, bool columns, int width)
{
    recordClockBands([&](const cv::Mat& frame, const SliceSettings& slice, const BandOrigin& origin) {
        document.addBand(frame, slice, origin);
    }, count, size, firstSeconds, columns, width);
}

void recordClockBands(const std::function<void(const cv::Mat&, const SliceSettings&, const BandOrigin&)>& join, int count,
                      cv::Size size, double firstSeconds, bool columns, int width)
{
    // The cut wraps at this extent: with 48 rows, frame 50 is cut at row 2, so any count stays
    // inside the picture.
    const int extent = columns ? size.width : size.height;
    for (int k = 0; k < count; ++k) {
        BandOrigin origin;
        origin.frame = k;
        origin.seconds = firstSeconds + k;
        origin.clock = true;
        join(patternFrame(k, size), SliceSettings{k % extent, width, columns ? Direction::Columns : Direction::Rows}, origin);
    }
}

cv::Vec3b expectedRgb(int k, int row, int col)
{
    return cv::Vec3b((row + col) & 255, (k >> 8) & 255, k & 255);
}

int frameOf(const cv::Vec3b& rgb)
{
    // Undoes the split made in patternFrame(): green 1 and blue 44 give 256 + 44 = 300.
    return rgb[2] + 256 * rgb[1];
}

int lineOf(const cv::Vec3b& rgb)
{
    // Holds row + column modulo 256, so positions whose sums differ by 256 read the same.
    return rgb[0];
}

void writeVideo(const QString& path, int frames, cv::Size size, const std::function<cv::Mat(int)>& frameAt)
{
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25, size);
    if (!writer.isOpened())
        throw std::runtime_error("cannot write the test video");
    // The file is finished when the writer is destroyed on return, so it should be read only after
    // this function ends.
    for (int k = 0; k < frames; ++k)
        writer.write(frameAt ? frameAt(k) : patternFrame(k, size));
}

void writePassingTexture(const QString& path, int frames, cv::Size size, const std::function<int(int)>& leftAt)
{
    // The texture must reach the right edge of the furthest window: offsets 0, 3 and 6 with a 64
    // pixel window need 70 columns. A narrower one would make colRange() throw.
    int furthest = 0;
    for (int k = 0; k < frames; ++k)
        furthest = std::max(furthest, leftAt(k));
    cv::Mat texture(size.height, furthest + size.width, CV_8UC1);
    // The fixed seed gives the same texture on every run, so results can be compared between runs.
    cv::RNG random(7);
    random.fill(texture, cv::RNG::UNIFORM, 30, 220);
    // A zero kernel size makes OpenCV derive it from the sigma of 1.5.
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), 1.5);
    writeVideo(path, frames, size, [&](int k) {
        cv::Mat frame;
        cv::cvtColor(texture.colRange(leftAt(k), leftAt(k) + size.width), frame, cv::COLOR_GRAY2BGR);
        return frame;
    });
}

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm() throws when they differ. Two empty
    // pictures count as different, so a failed read cannot pass as a match.
    return !a.empty() && a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

cv::Mat readRgb(const QString& path)
{
    const cv::Mat bgr = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR);
    cv::Mat rgb;
    // cvtColor() throws on an empty picture, so an unreadable file has to skip it and return the
    // empty result.
    if (!bgr.empty())
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

} // namespace fixtures

void initTestResources()
{
    // The macro declares a function and cannot be used inside a namespace, which is why this
    // stands outside fixtures.
    Q_INIT_RESOURCE(resources);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds without pumping
    // events, and one met during the last pump still counts.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void answerNextFileDialog(const QString& path, const QString& filter)
{
    // The dialog runs its own event loop; answer it from inside that loop, checking back until it shows.
    QTimer::singleShot(10, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // Tries again 10 ms later, without limit: the request stays pending until a file
            // dialog is the active modal widget.
            answerNextFileDialog(path, filter);
            return;
        }
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        if (!filter.isEmpty()) {
            dialog->selectNameFilter(filter);
            Q_EMIT dialog->filterSelected(filter); // as when the user picks it
        }
        dialog->selectFile(path);
        // Typed into the name field as well: the dialog's folder may still be loading, and would
        // otherwise put its own idea of the name there.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides accept(); QDialog's is public
    });
}

QList<QMessageBox*> openMessageBoxes()
{
    QList<QMessageBox*> boxes;
    // Boxes that exist but are hidden are left out, so one already closed but not yet deleted is
    // not reported.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

void closeMessageBoxes()
{
    // The loop walks a list collected beforehand, so closing a box does not disturb the iteration.
    for (QMessageBox* box : openMessageBoxes())
        box->done(QMessageBox::Ok);
    // Handles the events that closing has queued before the caller goes on.
    QApplication::processEvents();
}


QString freshFolder(const QTemporaryDir& parent, const QString& name)
{
    const QString folder = parent.filePath(name);
    // Removal comes first because mkpath() also succeeds on an existing folder and would keep its
    // old contents.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

QStringList filesIn(const QString& folder, const QString& nameFilter)
{
    return QDir(folder).entryList({nameFilter}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList filesOpenBy(long long pid)
{
    QStringList open;
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
    // Links to pipes, sockets and deleted files have no target that resolves; QDir lists such
    // entries only with the System flag.
    for (const QString& fd : QDir(descriptors).entryList(QDir::Files | QDir::System)) {
        char target[4096];
        // readlink() adds no terminating zero, so the returned length decides where the path ends.
        const ssize_t length = ::readlink(QFile::encodeName(descriptors + QLatin1Char('/') + fd).constData(), target, sizeof target - 1);
        // A descriptor closed since the listing gives -1 and is skipped.
        if (length > 0)
            open << QFile::decodeName(QByteArray(target, static_cast<int>(length)));
    }
    return open;
}

bool processWaitsFor(long long pid, int signal)
{
    // This status describes the process's main thread, so the mask read below is that thread's
    // own.
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool blocked = false;
    // The mask is hexadecimal, with signal n at bit n - 1: signal 15 is blocked when bit 14, value
    // 0x4000, is set. A missing entry leaves the answer at false.
    for (const QByteArray& entry : file.readAll().split('\n'))
        if (entry.startsWith("SigBlk:"))
            blocked = (entry.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (signal - 1))) != 0;
    if (!blocked)
        return false;
    // A blocked signal alone is not enough: a thread of the expected name must exist too. Its 14
    // characters fit within the 15 that Linux keeps of a thread name, and trimming drops the
    // newline after it.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "varnel-signals")
            return true;
    }
    return false;
}

ProgramRun runCli(const QStringList& arguments, const QString& folder, const QProcessEnvironment& environment)
{
    return runProgram(QStringLiteral(VARNEL_CLI_PATH), arguments, folder, environment);
}

ProgramRun runCliWithin(const QStringList& arguments, const QString& folder, long long megabytes)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")) || environment.contains(QStringLiteral("TSAN_OPTIONS")))
        return runCli(arguments, folder, environment);
    // The program path becomes $0 and the arguments "$@", so spaces and quotes in them reach the
    // program unchanged. ulimit counts in KiB, so 256 megabytes becomes 262144. exec replaces the
    // shell, so the exit status is the program's own.
    return runProgram(QStringLiteral("/bin/sh"),
                      QStringList{"-c", QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(megabytes * 1024),
                                  QStringLiteral(VARNEL_CLI_PATH)} + arguments,
                      folder, environment);
}

ProgramRun runProgram(const QString& program, const QStringList& arguments, const QString& folder,
                      const QProcessEnvironment& environment)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun run;
    // A program that cannot start also ends here, with the initial -1 and no output. One still
    // running is killed when `process` is destroyed.
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}
