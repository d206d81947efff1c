// Varnel's benchmark: how fast the strip grows, and how close a whole file conversion through the
// real window comes to the speed of decoding alone.
//
//   varnel_bench strip                 appending one-row 1920-pixel bands, 10,000 and 100,000
//   varnel_bench convert [workdir]     720p and 1080p files of 1,800 frames, then 54,000 frames of 320x240
//                                      (High, then Constrained Baseline profile):
//                                      the decoding floor (libavcodec, no colour conversion), OpenCV's
//                                      reading loop, the window's whole conversion, varnel-cli and
//                                      ffmpeg's crop+tile chain (whole processes); medians of
//                                      VARNEL_BENCH_REPEATS runs (default 3)
//   varnel_bench convert-file PATH     one given file
//   varnel_bench speed [workdir]       where users wait: a range near the end of 30 minutes against
//                                      ffmpeg -ss, --step 10 against --step 1, --version, and 300
//                                      one-second clips against ffmpeg's chain two at a time
//   varnel_bench slits [workdir]       2, 3 and 5 strips from one decoding (--slit) against one strip and
//                                      against one run per strip
//   varnel_bench wide-stream [workdir] peak memory of a strip streamed to PNG and TIFF as it is decoded,
//                                      720 frames of 1080p, bands 1, 540 and 1080 rows wide
//   varnel_bench threads FILE...       decoding alone with each way of threading the decoder
//   varnel_bench save [folder]         saving a 1920x40,000 strip in every format: time and memory
//   varnel_bench camera [seconds]      a synthetic 60 fps 1280x720 camera, recorded with auto-scroll
//   varnel_bench capture [seconds]     the same camera recorded headless (varnel-cli --camera), one row
//                                      per frame, autosave on (default 600 s): dropped frames, autosave
//                                      cost per band, peak resident size, processor time
//   varnel_bench video [workdir]      slit-scan videos: frames per second of each mode (scan,
//                                      displace, map) at 720p and 1080p, H.264 --preset veryfast and
//                                      FFV1, against ffmpeg decoding and encoding the same frames alone;
//                                      peak memory of a 1,080-frame displacement of 1080p under
//                                      --memory-limit 512M and 2G
//   varnel_bench speed-correction [workdir]
//                                      --speed auto against a fixed band 3 columns wide on a 720p and a
//                                      1080p pan of 600 frames (H.264): frames per second and their
//                                      ratio; then the panorama test's reconstruction error (measured
//                                      and from a table of the true speeds)
//   varnel_bench python [workdir]      import varnel's scan against varnel-cli and against ffmpeg's rgb24
//                                      frames piped into numpy and sliced; band="average" against
//                                      numpy's mean over the same pipe (720p and 54,000 frames of 240p)
//   varnel_bench store [GiB] [folder]  a strip past memory: 1080p rows in memory against a 512 MiB
//                                      limit, then GiB (default 10) of 4K rows under 512 MiB: time
//                                      per band, peak resident size, reading a view, saving PNG, TIFF
//
// Input videos are generated into workdir (default: a temporary folder): H.264 through ffmpeg when
// it is installed, else OpenCV's MPEG-4 writer.
#include "band/stripcomposer.h"
#include "camerarecorder.h"
#include "clioptions.h"
#include "controllers/stripdocument.h"
#include "form/mainwindow.h"
#include "openandwait.h"
#include "output/stripwriter.h"
#include "source/videofile.h"
#include "store/spillfile.h"
#include "videocapturecamera.h"
#include "view/stripimagewidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Finds the line of /proc/self/status that starts with the field's name and a colon, and reads its
// number. For "VmRSS:   2048 kB", std::stoll skips the blanks, stops at the unit and gives 2048.
// The colon belongs to the prefix so that a longer field name with the same beginning does not
// match. Returns -1 when no line matches.
long long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    return -1;
}

// Resets the kernel's peak-RSS mark, so VmHWM then tells the peak of what follows.
void resetPeakRss()
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // mark is therefore already reset when the caller starts its clock.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Takes bytes. Figures from statusKiB are in KiB, so callers multiply them by 1024 first, in
// 64-bit arithmetic.
double mib(long long bytes) { return bytes / 1048576.0; }

// Compares the cost per band of a short and a ten times longer strip. If appending copied the
// whole strip again for a new band, the microseconds per band would grow with the number of bands;
// if growth is spread out, both rows show about the same figure. Half a second for 100,000 bands
// prints as 5.00 us.
void benchStrip()
{
    std::printf("Appending one-row bands of 1920 pixels (addImgLine, GUI thread, no painting):\n");
    std::printf("%-22s %10s %12s %14s\n", "case", "bands", "seconds", "us per band");
    const cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(10, 20, 30));
    // The same picture size on its side: a column here has 1920 pixels, as a row has in the other
    // frame. Bands therefore hold equally many bytes in both directions, and the four cases can be
    // compared.
    const cv::Mat columnFrame(1920, 1080, CV_8UC3, cv::Scalar(10, 20, 30));
    struct Case { const char* name; int axis; int side; };
    for (const Case& c : {Case{"rows, standard", 0, 0}, Case{"rows, invert", 0, 1},
                          Case{"columns, standard", 1, 0}, Case{"columns, invert", 1, 1}}) {
        for (int bands : {10000, 100000}) {
            StripDocument view;
            const cv::Mat& source = c.axis == 0 ? frame : columnFrame;
            QElapsedTimer clock;
            clock.start();
            // The position runs over 0 to 999, inside the 1080 rows or columns there are to cut
            // from, so a band one pixel thick fits.
            for (int i = 0; i < bands; ++i)
                view.addImgLine(source, i % 1000, 1, c.axis, c.side);
            const double seconds = clock.nsecsElapsed() / 1e9;
            std::printf("%-22s %10d %12.3f %14.2f\n", c.name, bands, seconds, seconds * 1e6 / bands);
        }
    }
}

// Saving a 1920 x 40,000 strip (230 MB) in each format: the time and the peak memory above the
// strip itself, against the budget of 1.2 x the strip + 50 MB.
void benchSave(const QString& folder)
{
    // 40,000 x 1920 x 3 bytes are 230,400,000 bytes, or 219.7 MiB, which makes the printed budget
    // 1.2 x 219.7 + 50 = 313.7 MiB. Filling the pixels below also makes the memory resident, so
    // the strip is already part of the VmRSS that is subtracted from the peak.
    cv::Mat strip(40000, 1920, CV_8UC3);
    for (int y = 0; y < strip.rows; ++y) // a strip-like picture: smooth colours that drift line by line
        for (int x = 0; x < strip.cols; ++x)
            strip.at<cv::Vec3b>(y, x) = cv::Vec3b((x + y / 50) & 255, (x / 3 + y / 7) & 255, (y / 13) & 255);
    const double stripMiB = mib(static_cast<long long>(strip.total() * strip.elemSize()));
    std::printf("Saving a 1920 x 40,000 strip (%.0f MiB); peak = resident memory above the strip\n", stripMiB);
    std::printf("%-10s %9s %10s %10s %10s\n", "format", "seconds", "file MiB", "peak MiB", "budget MiB");
    for (const StripFormatInfo& format : stripFormats()) {
        const QString path = folder + QStringLiteral("/strip") + QLatin1String(format.extension());
        // The resident size must be read after the strip is filled and before the writer starts.
        // The peak mark is then lowered to about this same level, and the difference of the two is
        // what saving added. The order matters again at the end: VmHWM is read before the next
        // format resets it.
        const long long before = statusKiB("VmRSS");
        resetPeakRss();
        QElapsedTimer clock;
        clock.start();
        const QString error = writePicture(strip, path, format.format).message();
        const double seconds = clock.nsecsElapsed() / 1e9;
        const long long peak = statusKiB("VmHWM") - before;
        // The extension carries its dot, as the path above needs it; adding 1 to the pointer skips
        // the dot for the table.
        std::printf("%-10s %9.2f %10.1f %10.1f %10.1f %s\n", format.extension() + 1, seconds,
                    mib(QFileInfo(path).size()), mib(peak * 1024LL), 1.2 * stripMiB + 50, qPrintable(error));
        std::fflush(stdout);
        QFile::remove(path);
    }
}

// Makes a 30 fps test video and returns whether it is there. With ffmpeg installed the result is
// ffmpeg's exit status, with no second try through OpenCV. The OpenCV writer takes no encoder
// options, so a file made that way has neither the H.264 codec nor a requested profile.
bool makeVideo(const QString& path, int width, int height, int frames, const QStringList& encoderOptions = {})
{
    // A file that exists is reused by its name alone; its size and length are not compared with
    // the arguments. After changing an input's dimensions, frame count or options, give it a new
    // name or empty the work folder, or the old video will be measured.
    if (QFileInfo::exists(path))
        return true;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (!ffmpeg.isEmpty()) {
        QProcess process;
        // The caller's encoder options stand after the codec and before the output path, because
        // ffmpeg applies options to the file that follows them. Placed before -i they would be
        // taken for the input.
        process.start(ffmpeg, QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                               QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc2=size=%1x%2:rate=30").arg(width).arg(height),
                               QStringLiteral("-frames:v"), QString::number(frames),
                               QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                               QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}
                                  + encoderOptions + QStringList{path});
        // -1 waits without a limit. The default of 30 seconds could run out while a long input is
        // still being encoded.
        process.waitForFinished(-1);
        return process.exitCode() == 0;
    }
    cv::VideoWriter writer(path.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30,
                           cv::Size(width, height));
    cv::Mat frame(height, width, CV_8UC3);
    for (int k = 0; k < frames; ++k) {
        // Colour and number change from frame to frame, so the encoder gets real differences to
        // store instead of one still picture.
        frame.setTo(cv::Scalar(k % 256, (k * 3) % 256, (k * 7) % 256));
        cv::putText(frame, std::to_string(k), cv::Point(50, height / 2), cv::FONT_HERSHEY_SIMPLEX, 4,
                    cv::Scalar(255, 255, 255), 8);
        writer.write(frame);
    }
    return writer.isOpened();
}

// The decoding floor: libavcodec's frames, no colour conversion at all.
double decodeFloorSeconds(const QString& path, int& frames, long long& peakRssKiB)
{
    // The mark is reset before the file is opened, so the peak covers the decoder's buffers. It is
    // the peak of this whole process, Qt included, unlike the peaks runProcess reports for a
    // separate program. The time includes opening the file too.
    resetPeakRss();
    QElapsedTimer clock;
    clock.start();
    VideoFile file;
    DecodingOptions libraryDefault;
    libraryDefault.threading = DecoderThreading::LibraryDefault;
    file.open(QFile::encodeName(path).toStdString(), libraryDefault);
    // The count goes back to the caller, who uses it as the height of ffmpeg's tile and to check
    // the other readers' frame counts.
    frames = 0;
    while (file.nextFrame())
        ++frames;
    const double seconds = clock.nsecsElapsed() / 1e9;
    peakRssKiB = statusKiB("VmHWM");
    return seconds;
}

// Sorts its own copy and takes the element at size / 2: the middle of 3 values, the third smallest
// of 4. No values give 0, which the tables use for "nothing to compare with". A failed process run
// is recorded as -1 and sorts to the front, so the median turns negative once more than half of
// the runs have failed.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Decoding alone, as the floor, with the decoder's threads chosen one way or another.
double decodeSeconds(const QString& path, const DecodingOptions& options)
{
    QElapsedTimer clock;
    clock.start();
    VideoFile file;
    file.open(QFile::encodeName(path).toStdString(), options);
    // The empty body is intended: asking for the next frame is the decoding work being timed.
    while (file.nextFrame()) {
    }
    return clock.nsecsElapsed() / 1e9;
}

// Each way of threading the decoder on each file, medians of `repeats`: the figures the choice
// in VideoFile::chosenThreads rests on.
void benchThreads(const QStringList& paths, int repeats)
{
    struct Way { const char* name; DecoderThreading threading; int cores; };
    // The column order of the table: the header and the rows both walk this array, so a new way of
    // threading needs a new entry here and nothing else. Names longer than 8 characters would push
    // the columns out of line.
    const Way ways[] = {{"default", DecoderThreading::LibraryDefault, 0}, {"1", DecoderThreading::OneThread, 1},
                        {"frame2", DecoderThreading::FrameThreads, 2}, {"frame3", DecoderThreading::FrameThreads, 3},
                        {"slice2", DecoderThreading::SliceThreads, 2}, {"chosen", DecoderThreading::Chosen, 0}};
    std::printf("%-26s", "seconds");
    for (const Way& way : ways)
        std::printf(" %8s", way.name);
    std::printf("\n");
    for (const QString& path : paths) {
        std::printf("%-26s", qPrintable(QFileInfo(path).fileName()));
        for (const Way& way : ways) {
            DecodingOptions options;
            options.threading = way.threading;
            options.cores = way.cores;
            std::vector<double> runs;
            for (int run = 0; run < repeats; ++run)
                runs.push_back(decodeSeconds(path, options));
            std::printf(" %8.2f", median(runs));
            // A row fills up one figure at a time, and a figure can take minutes on a long file.
            // Flushing shows progress even when the output goes to a pipe, where stdout is not
            // flushed at line ends.
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

// OpenCV's plain reading loop: every frame decoded and converted whole to BGR.
double openCvLoopSeconds(const QString& path, int& frames, long long& peakRssKiB)
{
    resetPeakRss();
    cv::VideoCapture capture(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    frames = 0;
    // The clock starts when the capture has been opened, so this figure is the reading loop alone.
    // The one Mat outside the loop lets OpenCV reuse its buffer from frame to frame.
    QElapsedTimer clock;
    clock.start();
    while (capture.read(frame))
        ++frames;
    const double seconds = clock.nsecsElapsed() / 1e9;
    peakRssKiB = statusKiB("VmHWM");
    return seconds;
}

// The event loop's longest absence: the largest gap between two ticks of a 5 ms timer, less 5 ms.
class StallProbe {
public:
    // The lambda keeps a pointer to this object, and the timer is a member, so the connection ends
    // together with the probe. The timer ticks in the event loop of the thread that starts it, so
    // that is the loop being measured. PreciseTimer asks Qt for millisecond accuracy, since the
    // timer's own jitter would otherwise be counted as a stall.
    StallProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longestGapMs = std::max(longestGapMs, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
    }
    // Clears the last result, so one probe can serve several measurements. The reference time is
    // set before the timer runs, so the first tick already measures a true gap.
    void start()
    {
        longestGapMs = 0;
        sinceTick.start();
        timer.start(intervalMs);
    }
    // Gaps of 5.2, 47 and 5.1 ms give 47 - 5 = 42 ms. A gap counts once a tick has ended it, so
    // time blocked directly before stop() is not included. With no tick at all the difference
    // would be -5, which the lower bound turns into 0.
    double stop()
    {
        timer.stop();
        return std::max(0.0, longestGapMs - intervalMs);
    }

private:
    static constexpr int intervalMs = 5;
    QTimer timer;
    QElapsedTimer sinceTick;
    double longestGapMs = 0;
};

// Calls back when the watched widget becomes enabled.
class EnableWatcher : public QObject {
public:
    explicit EnableWatcher(std::function<void()> onEnabled) : onEnabled(std::move(onEnabled)) {}
    // Qt sends EnabledChange both when a widget is switched on and when it is switched off, so the
    // state has to be asked for. The cast requires that the filter is installed on widgets.
    // Returning false passes the event on, so the widget still repaints itself as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled())
            onEnabled();
        return false;
    }

private:
    std::function<void()> onEnabled;
};

// One run of convertThroughWindow. The peak is that of this whole process, the strip's bytes are
// its pixels at three bytes each, and `bands` equals the number of strip rows, which holds while a
// band is one row thick.
struct ConversionResult {
    double seconds = 0;
    long long peakRssKiB = 0;
    long long stripBytes = 0;
    double longestStallMs = 0;
    int bands = 0;
};

// Drives the real window as a user would: open a file, press Start, wait until Start can be
// pressed again. Opening is finished before the peak mark is reset and the clock runs, so neither
// figure's timing includes it.
ConversionResult convertThroughWindow(const QString& path)
{
    ConversionResult result;
    MainWindow window;
    window.show();
    QApplication::processEvents();
    openAndWait(window, path);
    auto* start = window.findChild<QPushButton*>(QStringLiteral("b_start"));

    StallProbe probe;
    QApplication::processEvents();
    resetPeakRss();
    QElapsedTimer clock;
    // Lets the first re-enabling of Start set the time and end the loop below. A later change of
    // the button's state finds it false and leaves the result alone.
    bool running = true;
    QObject::connect(start, &QPushButton::clicked, [&] { clock.start(); });
    // The end report enables Start again.
    EnableWatcher endWatch([&] {
        if (running) {
            result.seconds = clock.nsecsElapsed() / 1e9;
            running = false;
        }
    });
    start->installEventFilter(&endWatch);
    // Started before the click, so that work done inside the click handler itself counts as a
    // stall. Its ticks also wake the waiting loop below every few milliseconds, so `running` is
    // tested again even when no other event arrives.
    probe.start();
    start->click();
    while (running)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    result.longestStallMs = probe.stop();
    result.peakRssKiB = statusKiB("VmHWM");
    const StripBuffer& strip = window.document()->strip();
    // 3LL stands first so that the whole product is computed in 64 bits: 54,000 rows of 320 pixels
    // are only 51,840,000 bytes, but a large enough strip would overflow int.
    result.stripBytes = 3LL * strip.rows() * strip.cols();
    result.bands = strip.rows();
    return result;
}

// `seconds` stays -1 unless the program started and exited with status 0; callers test for a
// positive time before dividing by it. The peak is 0 when /usr/bin/time was not used.
struct ProcessResult {
    double seconds = -1;
    long long peakRssKiB = 0;
};

// Runs a program to its end: its wall time and its own peak resident memory. The memory is read by
// /usr/bin/time: a child spawned from this process would count this process's memory as its own.
// With `quiet`, its output is dropped and its memory not read, so that /usr/bin/time's own start
// does not count in a start-up measured in milliseconds.
ProcessResult runProcess(const QStringList& command, bool quiet = false)
{
    // Opening gives the temporary file its name, which /usr/bin/time needs for -o. The program's
    // peak is kept out of its own output this way, and is read back through the handle opened
    // here.
    QTemporaryFile report;
    report.open();
    const bool timed = !quiet && QFileInfo::exists(QStringLiteral("/usr/bin/time"));
    const QStringList full = timed ? QStringList{"/usr/bin/time", "-f", "%M", "-o", report.fileName()} + command : command;
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    for (const QString& part : full)
        storage.push_back(QFile::encodeName(part));
    // A second pass, made once `storage` holds all the strings: the pointers in argv point into
    // them, and growing the vector meanwhile could move what they refer to. Both vectors must live
    // until the spawn call. The closing null pointer marks the end of the arguments.
    for (QByteArray& part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    ProcessResult result;
    QElapsedTimer clock;
    clock.start();
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends standard output alone to /dev/null; error messages still reach the terminal.
    if (quiet) // what it prints is not the benchmark's
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawnp looks the program up in PATH and returns an error number directly, with 0 for
    // success. When it fails there is no child to wait for.
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    int status = 0;
    // The clock is read after the child has been reaped, so the time covers its start and its end.
    // A child ended by a signal fails WIFEXITED and leaves -1, as a non-zero exit status does.
    if (waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.seconds = clock.nsecsElapsed() / 1e9;
        result.peakRssKiB = timed ? report.readAll().trimmed().toLongLong() : 0;
    }
    return result;
}

// A generated test video. `name` is its file name in the work folder, and the benchmarks refer to
// the files by the same literal names, so a renamed input has to be renamed there as well.
struct Input {
    const char* name;
    int width;
    int height;
    int frames;
    QStringList encoderOptions;
};

std::vector<Input> benchInputs()
{
    // The last: 30 minutes as a webcam or a screen recorder writes them (Constrained Baseline).
    return {{"720p-1800.mp4", 1280, 720, 1800, {}},
            {"1080p-1800.mp4", 1920, 1080, 1800, {}},
            {"long-240p-54000.mp4", 320, 240, 54000, {}},
            {"baseline-240p-54000.mp4", 320, 240, 54000, {QStringLiteral("-profile:v"), QStringLiteral("baseline")}}};
}

// Runs every command, `parallel` at a time, to the end: the wall time of the whole, or -1 when one failed.
double runAll(const std::vector<QStringList>& commands, int parallel)
{
    // Keeps up to `parallel` children alive: the inner loop fills the free places, then one wait
    // frees a place. With 4 commands and 2 places, the third starts as soon as either of the first
    // two ends. `parallel` must be at least 1, or nothing would start and the loop would not end.
    QElapsedTimer clock;
    clock.start();
    size_t next = 0;
    int running = 0;
    bool failed = false;
    while (next < commands.size() || running > 0) {
        while (running < parallel && next < commands.size()) {
            // These may go out of scope at the end of the iteration: posix_spawnp hands the
            // arguments to the new process before it returns, so the child no longer needs this
            // memory.
            std::vector<QByteArray> storage;
            for (const QString& part : commands[next++])
                storage.push_back(QFile::encodeName(part));
            std::vector<char*> argv;
            for (QByteArray& part : storage)
                argv.push_back(part.data());
            argv.push_back(nullptr);
            pid_t child = 0;
            if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
                return -1;
            ++running;
        }
        int status = 0;
        // Waits for whichever child ends first, whatever started it. Call this function only when
        // no other child of the process is outstanding, such as a running QProcess, or that one's
        // exit would be collected and counted here.
        if (waitpid(-1, &status, 0) > 0) {
            --running;
            // One failure spoils the result, but the remaining commands are still run and
            // collected, so no child is left behind on this path.
            failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
    }
    return failed ? -1 : clock.nsecsElapsed() / 1e9;
}

// Where users wait: a range near the end, steps, start-up, and a batch of short clips.
// The median wall time of `repeats` runs of a whole process.
double medianProcessSeconds(const QStringList& command, int repeats)
{
    std::vector<double> runs;
    // A failed run enters the list as -1. The command's output is not dropped, so the callers pass
    // their quiet switches (-q, -v error); /usr/bin/time's own start, where it is installed, is
    // part of these times.
    for (int run = 0; run < repeats; ++run)
        runs.push_back(runProcess(command).seconds);
    return median(runs);
}

void benchSpeed(const QString& workdir, int repeats)
{
    // The tool is expected one folder above the one that holds this benchmark, as the build places
    // them.
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../varnel-cli");
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QTemporaryDir out;
    const QString strip = out.filePath(QStringLiteral("strip.png"));
    const auto medianOf = [repeats](const QStringList& command) { return medianProcessSeconds(command, repeats); };
    // The ratio is varnel's time over the other's, so below 1 means varnel is faster: 0.5 s
    // against 2 s prints 0.25. A reference of 0 stands for "none" and prints a ratio of 0.00.
    const auto row = [](const char* what, double varnel, double reference, const char* against) {
        std::printf("%-44s %8.3f %8.3f %7.2f  %s\n", what, varnel, reference, reference > 0 ? varnel / reference : 0.0,
                    against);
        std::fflush(stdout);
    };
    std::printf("Medians of %d runs, seconds.\n%-44s %8s %8s %7s  %s\n", repeats, "", "varnel", "against", "ratio",
                "against what");

    std::vector<double> starts;
    // At least 11 runs, whatever the repeat setting: a start-up lasts milliseconds, and a few runs
    // of that length would mostly show the system's noise. Run quietly, so /usr/bin/time is not in
    // the figure.
    for (int run = 0; run < std::max(repeats, 11); ++run)
        starts.push_back(runProcess({cli, QStringLiteral("--version")}, true).seconds);
    row("varnel-cli --version", median(starts), 0, "");

    const QString baseline = workdir + QStringLiteral("/baseline-240p-54000.mp4");
    // The file has 54,000 frames at 30 a second, which is 30 minutes, so 29:00 leaves the last
    // 1,800 frames. For ffmpeg, -ss stands before -i on purpose: there it seeks in the input,
    // while after -i it would decode and throw away the 29 minutes before.
    row("last minute: --from 29:00 (baseline 240p)",
        medianOf({cli, "-q", "--overwrite", "--from", "29:00", "-o", strip, baseline}),
        ffmpeg.isEmpty() ? 0 : medianOf({ffmpeg, "-v", "error", "-ss", "29:00", "-i", baseline, "-f", "null", "-"}),
        "ffmpeg -ss 29:00 -i F -f null -");
    for (const char* name : {"720p-1800.mp4", "long-240p-54000.mp4", "baseline-240p-54000.mp4"}) {
        const QString path = workdir + QLatin1Char('/') + QLatin1String(name);
        const double every = medianOf({cli, "-q", "--overwrite", "-o", strip, path});
        const double tenth = medianOf({cli, "-q", "--overwrite", "--step", "10", "-o", strip, path});
        row(qPrintable(QStringLiteral("--step 10 (%1)").arg(QLatin1String(name))), tenth, every, "--step 1");
    }

    // 300 one-second 320x240 clips, two at a time.
    const QString clips = workdir + QStringLiteral("/clips");
    QDir().mkpath(clips);
    QStringList clipPaths;
    // Three digits with leading zeros, clip-000.mp4 to clip-299.mp4, to match the %03d in ffmpeg's
    // output pattern below.
    for (int k = 0; k < 300; ++k)
        clipPaths << clips + QStringLiteral("/clip-%1.mp4").arg(k, 3, 10, QLatin1Char('0'));
    // The segments are written in order, so the last clip's presence tells that the earlier ones
    // were made before it.
    if (!QFileInfo::exists(clipPaths.last()) && !ffmpeg.isEmpty()) {
        // 9,000 frames at 30 a second are 300 seconds, cut into 300 files. The segment muxer can
        // cut only at key frames, so -g 30 sets one each second and -sc_threshold 0 stops the
        // encoder from adding others at scene changes. Resetting the timestamps lets a clip begin
        // near zero instead of at its place in the long video.
        QProcess::execute(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-frames:v",
                                   "9000", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "30",
                                   "-sc_threshold", "0", "-f", "segment", "-segment_time", "1", "-reset_timestamps", "1",
                                   clips + QStringLiteral("/clip-%03d.mp4")});
    }
    std::vector<double> batches, chains;
    for (int run = 0; run < repeats; ++run) {
        // The runs start with an empty folder, so they all create their files anew; the batch
        // command is given no --overwrite.
        QDir(out.filePath(QStringLiteral("batch"))).removeRecursively();
        QDir().mkpath(out.filePath(QStringLiteral("batch")));
        batches.push_back(runProcess(QStringList{cli, "-q", "-j", "2", "-o", out.filePath(QStringLiteral("batch/{name}.png"))} +
                                     clipPaths).seconds);
        if (ffmpeg.isEmpty())
            continue;
        std::vector<QStringList> commands;
        // Cuts two rows, converts those to RGB and then keeps one. In yuv420p two rows share their
        // colour samples, so a pair is the smallest cut that fits, and converting after the crop
        // spares the rest of the picture. tile=1x30 stacks the rows of a clip's 30 frames into one
        // image.
        for (const QString& clip : clipPaths)
            commands.push_back({ffmpeg, "-v", "error", "-y", "-i", clip, "-vf",
                                "crop=iw:2:0:0,format=rgb24,crop=iw:1:0:0,tile=1x30", "-frames:v", "1",
                                out.filePath(QStringLiteral("batch/ffmpeg-") + QFileInfo(clip).completeBaseName() + ".png")});
        chains.push_back(runAll(commands, 2));
    }
    row("300 one-second clips, -j 2", median(batches), median(chains), "ffmpeg crop+tile, two at a time");
}

// Several strips from one decoding against one run per strip.
// A strip written while it is decoded, whatever its band's width: varnel-cli's peak resident
// size for 720 frames of 1080p with Width 1, 540 and 1080, to PNG and TIFF.
void benchWideStream(const QString& workdir)
{
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../varnel-cli");
    const QString path = workdir + QStringLiteral("/1080p-720.mp4");
    // Not one of the shared inputs, so it is made here. A file left in the work folder by an
    // earlier run is used again.
    if (!makeVideo(path, 1920, 1080, 720))
        return;
    QTemporaryDir out;
    std::printf("varnel-cli on 720 frames of 1080p, streamed to its file: wall seconds and peak resident MiB\n");
    std::printf("%-8s %6s %9s %9s %10s\n", "format", "width", "seconds", "peak MiB", "strip MiB");
    for (const char* format : {"png", "tif"})
        for (const int width : {1, 540, 1080}) {
            const ProcessResult run = runProcess({cli, "-q", "--overwrite", "--width", QString::number(width), "-o",
                                                  out.filePath(QStringLiteral("wide.") + QLatin1String(format)), path});
            // Starting with 720.0 makes the product a double; at width 1080 it is 4,478,976,000
            // bytes, too many for an int. The last column runs from 4 MiB at width 1 to 4,271 MiB
            // at width 1080, and a streamed strip shows in a peak that does not follow it.
            std::printf("%-8s %6d %9.2f %9.0f %10.0f\n", format, width, run.seconds, mib(run.peakRssKiB * 1024LL),
                        720.0 * width * 1920 * 3 / (1 << 20));
            std::fflush(stdout);
        }
}

void benchSlits(const QString& workdir, int repeats)
{
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../varnel-cli");
    QTemporaryDir out;
    const auto medianOf = [repeats](const QStringList& command) { return medianProcessSeconds(command, repeats); };
    // A run with N strips takes the first N entries, and the first one alone is the single-strip
    // reference. The list therefore needs at least as many entries as the largest count below, and
    // positions that fit the smallest input, 320x240.
    const QStringList slits{QStringLiteral("rows:center"), QStringLiteral("columns:200:4"), QStringLiteral("rows:100:2"),
                            QStringLiteral("columns:center"), QStringLiteral("rows:200")};
    std::printf("Medians of %d runs, seconds: N strips from one varnel-cli run (--slit) against one strip, and against N runs.\n",
                repeats);
    std::printf("%-22s %2s %9s %9s %9s %8s %8s\n", "file", "N", "one pass", "1 strip", "N runs", "/1 strip", "/N runs");
    for (const char* name : {"720p-1800.mp4", "1080p-1800.mp4", "long-240p-54000.mp4"}) {
        const QString path = workdir + QLatin1Char('/') + QLatin1String(name);
        const double one = medianOf({cli, "-q", "--overwrite", "--slit", slits[0], "-o", out.filePath("one.png"), path});
        for (int count : {2, 3, 5}) {
            // Rebuilt for each count. {slit} in the output name gives the strips of one run
            // different files; with a fixed name they would claim the same one.
            QStringList together{cli, "-q", "--overwrite", "-o", out.filePath("{slit}.png")};
            double separate = 0;
            for (int k = 0; k < count; ++k) {
                together << "--slit" << slits[k];
                separate += medianOf({cli, "-q", "--overwrite", "--slit", slits[k], "-o", out.filePath("alone.png"), path});
            }
            const double pass = medianOf(together << path);
            // With 2.0 s for one strip, 2.2 s for three in one pass and 6.0 s for three runs, the
            // ratios are 1.10 and 0.37: the extra strips cost a tenth more, and the single
            // decoding saves nearly two thirds.
            std::printf("%-22s %2d %9.3f %9.3f %9.3f %8.2f %8.2f\n", name, count, pass, one, separate, pass / one,
                        pass / separate);
            std::fflush(stdout);
        }
    }
}

// Measures one file with all methods in turn and prints one table row. Interleaving the methods
// within a run spreads a slow spell of the machine over all of them, where measuring one after the
// other would charge it to a single method.
void benchFile(const QString& label, const QString& path, int repeats)
{
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../varnel-cli");
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QTemporaryDir out;
    std::vector<double> floors, openCvs, windows, clis, ffmpegs, ffmpegNulls;
    // Overwritten in each run: the window's peak, stall and strip size in the table are those of
    // the last run, and so are the peaks of the floor and of OpenCV. The peaks of the two separate
    // programs are the largest of their runs, and the times are medians.
    ConversionResult conversion;
    int floorFrames = 0, openCvFrames = 0;
    long long floorPeakKiB = 0, openCvPeakKiB = 0, cliPeakKiB = 0, ffmpegPeakKiB = 0;
    for (int run = 0; run < repeats; ++run) {
        // The window's conversion first, so that heap kept from the decoding loops does not count in its peak.
        conversion = convertThroughWindow(path);
        windows.push_back(conversion.seconds);
        floors.push_back(decodeFloorSeconds(path, floorFrames, floorPeakKiB));
        openCvs.push_back(openCvLoopSeconds(path, openCvFrames, openCvPeakKiB));
        const ProcessResult fromCli = runProcess({cli, "-q", "--overwrite", "-o", out.filePath("cli.png"), path});
        clis.push_back(fromCli.seconds);
        cliPeakKiB = std::max(cliPeakKiB, fromCli.peakRssKiB);
        if (!ffmpeg.isEmpty()) {
            // Must follow the decoding floor, which sets floorFrames: the tile needs as many rows
            // as there are frames, for instance 1x1800. With fewer, the one image written would
            // hold only the beginning of the video.
            const ProcessResult chain = runProcess(
                {ffmpeg, "-v", "error", "-y", "-i", path, "-vf",
                 QStringLiteral("crop=iw:2:0:0,format=rgb24,crop=iw:1:0:0,tile=1x%1").arg(floorFrames), "-frames:v", "1",
                 out.filePath("ffmpeg.png")});
            ffmpegs.push_back(chain.seconds);
            ffmpegPeakKiB = std::max(ffmpegPeakKiB, chain.peakRssKiB);
            ffmpegNulls.push_back(runProcess({ffmpeg, "-v", "error", "-i", path, "-f", "null", "-"}).seconds);
        }
    }
    const double floor = median(floors), openCv = median(openCvs), window = median(windows), fromCli = median(clis);
    // The order and widths of these columns are repeated in printHeader, so change both together.
    // Where ffmpeg is not installed its lists are empty, and its times and ratios print as 0.
    std::printf("%-24s %6d %7.2f %7.2f %7.2f %7.2f %7.2f | %6.3f %6.3f | %6.3f %6.3f %6.3f | %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f %6.1f | %7.2f %6.3f\n",
                qPrintable(label), floorFrames, floor, openCv, window, fromCli, median(ffmpegs), window / openCv,
                window / floor, fromCli / floor, fromCli / openCv, ffmpegs.empty() ? 0.0 : fromCli / median(ffmpegs),
                mib(floorPeakKiB * 1024LL), mib(openCvPeakKiB * 1024LL), mib(conversion.peakRssKiB * 1024LL),
                mib(cliPeakKiB * 1024LL), mib(ffmpegPeakKiB * 1024LL), mib(conversion.stripBytes),
                conversion.longestStallMs, median(ffmpegNulls), ffmpegNulls.empty() ? 0.0 : fromCli / median(ffmpegNulls));
    std::fflush(stdout);
    // The methods are comparable only when they handled the same frames. A difference here means
    // that one of them dropped or repeated some, and the ratios of that row should not be relied
    // on.
    if (conversion.bands != floorFrames || openCvFrames != floorFrames)
        std::printf("  (the strip has %d bands; libavcodec decoded %d frames, OpenCV %d)\n", conversion.bands,
                    floorFrames, openCvFrames);
}

// Explains and names the columns printed by benchFile; the field widths and the bars must stay the
// same as in its format string.
void printHeader(int repeats)
{
    std::printf("Medians of %d runs; seconds, then ratios, then peak resident MiB (stall: the window's longest, ms).\n",
                repeats);
    std::printf("(floor: decoding alone with libavcodec's default threads; ffmpeg: its crop+tile chain; ff-null: "
                "ffmpeg -i F -f null -)\n");
    std::printf("%-24s %6s %7s %7s %7s %7s %7s | %6s %6s | %6s %6s %6s | %6s %6s %6s %6s %6s %6s %6s | %7s %6s\n", "file",
                "frames", "floor", "opencv", "window", "cli", "ffmpeg", "win/cv", "win/fl", "cli/fl", "cli/cv",
                "cli/ff", "floor", "opencv", "window", "cli", "ffmpeg", "strip", "stall", "ff-null", "cli/fn");
}

// A camera that is not there: 1280 x 720 pictures at 60 a second, a bar moving across them.
class SyntheticCamera : public cv::VideoCapture {
public:
    // Counts the pictures grabbed so far. Atomic because benchCamera reads it from the GUI thread
    // while a recording thread may be grabbing.
    std::atomic<long> produced{0};
    bool isOpened() const override { return true; }
    double get(int property) const override
    {
        // Answers the size alone; other properties, the frame rate among them, give 0.
        return property == cv::CAP_PROP_FRAME_WIDTH ? 1280 : property == cv::CAP_PROP_FRAME_HEIGHT ? 720 : 0;
    }
    bool grab() override
    {
        // Waits for a fixed timetable, not for a fixed time after the last call, so small delays
        // do not add up and the rate stays at 60 a second. A caller that comes 50 ms late gets the
        // next three pictures or so without waiting, until it has caught up. 1,000,000 / 60 rounds
        // to 16,667 microseconds.
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(16667);
        ++produced;
        return true;
    }
    bool retrieve(cv::OutputArray image, int = 0) override
    {
        // Read once, so that the background and the bar belong to the same picture number even if
        // the counter moves on.
        const long k = produced;
        image.create(720, 1280, CV_8UC3);
        cv::Mat picture = image.getMat();
        picture.setTo(cv::Scalar(k % 256, 80, 160));
        // The bar's left edge is at most 1199, so its right edge is at most 1279 and the column
        // range stays inside the 1280-pixel picture.
        picture.colRange(static_cast<int>((k * 7) % 1200), static_cast<int>((k * 7) % 1200) + 80).setTo(cv::Scalar(255, 255, 255));
        return true;
    }
    void release() override {}

private:
    // The timetable begins when the camera is made, so the first picture comes at once.
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

void benchCamera(int seconds)
{
    MainWindow window;
    window.show();
    SyntheticCamera* camera = nullptr;
    // Ownership passes on with `made`; `camera` is a plain pointer kept for reading the counter.
    // It is set when the window asks for a camera, so it may be used after the connection below is
    // established and until it is given up.
    window.setCameraOpener([&](const CameraChoice&) {
        auto made = std::make_unique<SyntheticCamera>();
        camera = made.get();
        return VideoCaptureCamera::ifOpened(std::move(made));
    });
    window.findChild<QComboBox*>(QStringLiteral("cb_method"))->setCurrentIndex(1);
    window.findChild<QCheckBox*>(QStringLiteral("cb_auto_scroll"))->setChecked(true);
    auto* connectButton = window.findChild<QPushButton*>(QStringLiteral("b_cam_connect"));
    auto* start = window.findChild<QPushButton*>(QStringLiteral("b_start"));
    auto* stop = window.findChild<QPushButton*>(QStringLiteral("b_stop"));
    connectButton->click();
    // The button's text changes once the camera is connected, which is the sign awaited here.
    // Events are processed meanwhile, so the window can finish connecting.
    while (connectButton->text() != QLatin1String("Disconnect"))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    StallProbe probe;
    // Pictures are already being grabbed while the camera is connected, so the count at Start has
    // to be subtracted for the number that fell into the recording.
    const long before = camera->produced;
    start->click();
    probe.start();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000LL)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    stop->click();
    const double longestStallMs = probe.stop();
    const long produced = camera->produced - before;
    const long recorded = window.document()->strip().rows();
    std::printf("Camera 1280x720 at 60 fps, recorded %d s with auto-scroll, one row per frame:\n", seconds);
    std::printf("  frames grabbed while recording %ld, bands recorded %ld (frames waiting at Start and Stop shift these by up to 10)\n",
                produced, recorded);
    std::printf("  every dropped frame prints a line with the queue length above: count them with grep -c '^10$'\n");
    std::printf("  longest event-loop stall %.1f ms\n", longestStallMs);
    // Last, after the counter has been read: disconnecting may end the camera that `camera` points
    // to.
    connectButton->click();
}

void benchCapture(int seconds)
{
    QTemporaryDir folder;
    // Set before the options and the recorder exist, so that data looked up under XDG_DATA_HOME
    // goes into the temporary folder and is removed with it, away from the user's own recordings.
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    QString message;
    int exitCode = 0;
    // Goes through varnel-cli's own parser, so the recorder gets the same settings and defaults a
    // user's command line would give. The first entry takes the place of the program name.
    const std::optional<CliOptions> options = parseCliOptions(
        {QStringLiteral("varnel-cli"), QStringLiteral("--camera"), QStringLiteral("0"), QStringLiteral("--duration"),
         QString::number(seconds), QStringLiteral("-o"), folder.filePath(QStringLiteral("night.png"))},
        message, exitCode);
    // The factory ignores the request, so camera number 0 is not opened on the machine; the
    // recorder gets the synthetic one and owns it.
    CameraRecorder recorder(*options, [](const CameraRequest&) -> std::unique_ptr<LiveCamera> {
        return std::make_unique<VideoCaptureCamera>(std::make_unique<SyntheticCamera>());
    });
    resetPeakRss();
    rusage before {};
    // Processor time counts from the start of the process, so it is taken before and after the run
    // and subtracted. RUSAGE_SELF adds up all threads, so the share of one core can exceed 100 %:
    // 30 s of processor time in 600 s is 5 %.
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer clock;
    clock.start();
    const int status = recorder.run();
    const double elapsed = clock.elapsed() / 1000.0;
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage& usage) {
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const long long bands = recorder.framesRecorded();
    std::printf("Headless capture: synthetic camera 1280x720 at 60 fps, %d s, one row per frame, autosave every %d ms:\n",
                seconds, Recording::autosaveIntervalMs);
    std::printf("  exit %d; bands %lld, dropped frames %lld\n", status, bands, recorder.framesDropped());
    std::printf("  autosave %.2f s in all, %.1f us per band\n", recorder.autosaveSeconds(),
                bands > 0 ? recorder.autosaveSeconds() * 1e6 / bands : 0.0);
    std::printf("  peak resident size %lld MiB; processor time %.1f s in %.1f s (%.0f %% of one core)\n",
                statusKiB("VmHWM") / 1024, cpu(after) - cpu(before), elapsed, 100 * (cpu(after) - cpu(before)) / elapsed);
}

// A frame whose rows drift in colour, so that a strip of its rows looks (and compresses) like one.
cv::Mat driftingFrame(cv::Size size)
{
    cv::Mat frame(size, CV_8UC3);
    // The masks let the colours wrap round at 256. The x * y term adds a fine texture, so the rows
    // are not perfectly smooth ramps that compress better than a picture would.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b((x / 4 + y) & 255, (x / 9 + y / 3) & 255, (y / 5 + (x * y) % 7) & 255);
    return frame;
}

// The mean time of one band and the peak resident size of the whole process while the bands were
// joined.
struct AppendResult {
    double microsPerBand;
    long long peakKiB;
};

// Joins `bands` one-row bands of `frame` (a different row each time) under `budget`.
AppendResult appendRows(StripComposer& composer, const cv::Mat& frame, long long bands, long long budget)
{
    // Set before the first band, so that the limit holds for the whole growth of the strip.
    // `bands` must be positive, since the time is divided by it.
    composer.strip().setMemoryBudget(budget);
    resetPeakRss();
    QElapsedTimer clock;
    clock.start();
    // The row is k modulo the frame's height, so it stays inside the frame and its cast to int
    // loses nothing.
    for (long long k = 0; k < bands; ++k)
        composer.addBand(frame, SliceSettings{static_cast<int>(k % frame.rows), 1, Direction::Rows});
    // A braced list is evaluated from left to right, so the clock is read before /proc is parsed
    // and the parsing is not timed.
    return {clock.nsecsElapsed() / 1e3 / bands, statusKiB("VmHWM")};
}

void benchStore(double gibibytes, const QString& folder)
{
    constexpr long long limit = 512LL << 20;
    std::printf("Strips past memory, in the cache folder %s\n\n", qPrintable(SpillFile::defaultFolder()));
    {
        const cv::Mat frame = driftingFrame(cv::Size(1920, 1080));
        // 500,000 rows of 1920 x 3 = 5,760 bytes are 2,880,000,000 bytes, over five times the
        // limit, so the limited case has to move much of the strip out of memory.
        constexpr long long bands = 500000; // 2.7 GiB of 1080p rows
        std::printf("%lld one-row bands of 1920 pixels (%.1f GiB):\n", bands, bands * 5760.0 / (1 << 30));
        std::printf("%-28s %14s %14s\n", "store", "us per band", "peak RSS MiB");
        for (const bool inMemory : {true, false}) {
            StripComposer composer;
            // 1LL << 50 is a budget of 1 PiB, which these rows cannot reach, so the strip stays in
            // memory. The composer belongs to one iteration, and its strip is released before the
            // next case starts.
            const AppendResult result = appendRows(composer, frame, bands, inMemory ? (1LL << 50) : limit);
            std::printf("%-28s %14.2f %14.0f\n", inMemory ? "in memory" : "--memory-limit 512M", result.microsPerBand,
                        mib(result.peakKiB * 1024));
            std::fflush(stdout);
        }
    }

    const cv::Mat frame = driftingFrame(cv::Size(3840, 2160));
    // Whole rows that fit into the requested size, fractions cut off: 10 GiB / 11,520 bytes gives
    // 932,067 bands. The product is a double, so it cannot overflow before the cast.
    const long long bands = static_cast<long long>(gibibytes * (1LL << 30) / (3840 * 3));
    std::printf("\n%lld one-row bands of 3840 pixels (%.1f GiB) under --memory-limit 512M:\n", bands, gibibytes);
    StripComposer composer;
    const AppendResult appended = appendRows(composer, frame, bands, limit);
    const StripBuffer& strip = composer.strip();
    std::printf("%-28s %14.2f us per band, peak RSS %.0f MiB, %.1f GiB on disk, %.0f MiB in memory\n", "appending",
                appended.microsPerBand, mib(appended.peakKiB * 1024), strip.bytesOnDisk() / double(1 << 30),
                mib(strip.bytesInMemory()));
    // What the view reads to paint: a 1920 x 1080 viewport at 100 %, and the whole width fitted (50 %).
    struct View { const char* name; cv::Rect area; };
    // For the areas below to lie inside the strip it needs at least 4,320 rows: the fitted view
    // takes 2,160 rows from the middle on. That is about 48 MiB, so very small sizes on the
    // command line are not suitable.
    const int middle = strip.rows() / 2;
    for (const View& view : {View{"view at 100 %, middle", cv::Rect(960, middle, 1920, 1080)},
                             View{"view fitted, middle", cv::Rect(0, middle, 3840, 2160)},
                             View{"view fitted, end", cv::Rect(0, strip.rows() - 2160, 3840, 2160)}}) {
        QElapsedTimer clock;
        clock.start();
        // The clock is read while `pixels` is still alive, so the figure covers fetching the area
        // and not releasing it.
        const cv::Mat pixels = strip.region(view.area);
        std::printf("%-28s %14.2f ms\n", view.name, clock.nsecsElapsed() / 1e6);
    }
    std::fflush(stdout);
    // Both formats are saved from this one snapshot, so they write the same rows.
    const StripSnapshot snapshot = strip.snapshot();
    for (const StripFormat format : {StripFormat::Png, StripFormat::Tiff}) {
        const QString path = folder + QStringLiteral("/store.") + (format == StripFormat::Png ? "png" : "tif");
        resetPeakRss();
        // The resident size here includes the part of the strip that is held in memory.
        // Subtracting it from the peak leaves what the writer itself needed.
        const long long before = statusKiB("VmRSS");
        QElapsedTimer clock;
        clock.start();
        const QString error = writePicture(snapshot, path, format).message();
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::printf("%-28s %14.1f s, %.0f MiB/s of pixels, file %.0f MiB, peak RSS %.0f MiB above the strip's %.0f %s\n",
                    format == StripFormat::Png ? "saving PNG" : "saving TIFF", seconds,
                    mib(static_cast<long long>(3840LL * 3 * bands)) / seconds, mib(QFileInfo(path).size()),
                    mib((statusKiB("VmHWM") - before) * 1024), mib(before * 1024), qPrintable(error));
        std::fflush(stdout);
        QFile::remove(path);
    }
}

} // namespace

// Many machines on one: a long file whole against 4 parts run two at a time plus their join, the
// join's throughput, and what a task with an empty share costs.
void benchCluster(const QString& workdir, int repeats)
{
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../varnel-cli");
    QTemporaryDir out;
    // Captures the temporary folder by reference; the paths are valid while `out` lives, and the
    // folder with the large strips is deleted at the end of the function.
    const auto at = [&out](const QString& name) { return out.filePath(name); };
    std::printf("Medians of %d runs.\n%-40s %9s %9s %7s\n", repeats, "", "whole s", "parts s", "ratio");
    for (const char* name : {"1080p-1800.mp4", "long-240p-54000.mp4"}) {
        const QString input = workdir + QLatin1Char('/') + QLatin1String(name);
        const double whole = medianProcessSeconds({cli, "-q", "--overwrite", "-o", at("whole.tif"), input}, repeats);
        std::vector<double> partRuns;
        for (int run = 0; run < repeats; ++run) {
            std::vector<QStringList> parts;
            for (int k = 0; k < 4; ++k)
                parts.push_back({cli, "-q", "--overwrite", "--part", QStringLiteral("%1/4").arg(k), "-o",
                                 at(QStringLiteral("part-{part}.tif")), input});
            const double partsSeconds = runAll(parts, 2);
            const double join = runProcess({cli, "-q", "--overwrite", "join", at("part-0.tif"), at("part-1.tif"),
                                            at("part-2.tif"), at("part-3.tif"), "-o", at("joined.tif")}, true).seconds;
            // The join can start only when all parts are there, so the two times add up. With 10 s
            // for the whole file, 6 s for the parts and 0.5 s for the join the ratio is 0.65. If
            // either step failed the run counts as -1.
            partRuns.push_back(partsSeconds < 0 || join < 0 ? -1 : partsSeconds + join);
        }
        const double parts = median(partRuns);
        std::printf("%-40s %9.2f %9.2f %7.2f\n", name, whole, parts, whole > 0 ? parts / whole : 0.0);
        std::fflush(stdout);
    }
    // The join alone, of pieces of a strip of 1920 x 28,800 (bands 16 rows thick).
    const QString input = workdir + QStringLiteral("/1080p-1800.mp4");
    QStringList pieces;
    std::vector<QStringList> parts;
    for (int k = 0; k < 4; ++k) {
        pieces << at(QStringLiteral("thick-%1.tif").arg(k)); // as {part} names each
        parts.push_back({cli, "-q", "--overwrite", "--width", "16", "--part", QStringLiteral("%1/4").arg(k), "-o",
                         at(QStringLiteral("thick-{part}.tif")), input});
    }
    // Not timed: this only prepares the pieces the join reads. They are made once and serve both
    // formats and all repeats.
    runAll(parts, 2);
    // 1,800 frames with bands 16 rows thick give 28,800 rows of 1920 pixels, 158.2 MiB. The
    // numbers repeat the input's size and the --width above, so they must change with them.
    const double stripMiB = 3.0 * 1920 * 1800 * 16 / 1048576.0;
    for (const char* format : {"tif", "png"}) {
        const double join = medianProcessSeconds(QStringList{cli, "-q", "--overwrite", "join"} + pieces +
                                                     QStringList{"-o", at(QStringLiteral("joined.%1").arg(QLatin1String(format)))},
                                                 repeats);
        std::printf("join 4 TIFF pieces of %.0f MiB to %-4s %9.2f s %9.0f MiB/s\n", stripMiB, format, join,
                    join > 0 ? stripMiB / join : 0.0);
    }
    std::vector<double> starts;
    // One input shared between two tasks leaves one of them without work, so what remains is
    // start-up and finding that out. It takes milliseconds, hence the larger number of quiet runs.
    for (int run = 0; run < std::max(repeats, 11); ++run)
        starts.push_back(runProcess({cli, "-q", "--shard", "1/2", "-o", at("none.png"), input}, true).seconds);
    std::printf("a task whose share is empty: %.1f ms\n", median(starts) * 1000);
}

// Slit-scan videos against the floor of decoding and encoding the same frames with ffmpeg.
void benchVideo(const QString& workdir, int repeats)
{
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../varnel-cli");
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QTemporaryDir out;
    const QString gradient = out.filePath(QStringLiteral("gradient.png"));
    cv::Mat grey(256, 256, CV_8U);
    // Row y has the grey value y, so the map runs through all 256 levels from top to bottom. The
    // image has to be written before the map mode below, which reads it as its --time-map.
    for (int y = 0; y < grey.rows; ++y)
        grey.row(y).setTo(y);
    cv::imwrite(gradient.toStdString(), grey);
    const int frames = 600;
    // Frames count from 0, so the first 600 end with 599. ffmpeg is told the number itself through
    // -frames:v, and both handle the same frames.
    const QStringList first{"--to", QStringLiteral("%1f").arg(frames - 1)};
    std::printf("The first %d frames; medians of %d runs.\n%-26s %-6s %8s %8s %7s\n", frames, repeats, "", "codec",
                "fps", "floor", "ratio");
    for (const char* name : {"720p-1800.mp4", "1080p-1800.mp4"}) {
        const QString input = workdir + QLatin1Char('/') + QLatin1String(name);
        for (const bool lossless : {false, true}) {
            // FFV1 goes into Matroska, as ffmpeg's MP4 container does not take that codec. The
            // floor and the three modes write the same file one after the other, so -y and
            // --overwrite are needed.
            const QString video = out.filePath(lossless ? QStringLiteral("out.mkv") : QStringLiteral("out.mp4"));
            const QStringList codec = lossless ? QStringList{"--codec", "ffv1"} : QStringList{"--preset", "veryfast"};
            const QStringList floorCodec = lossless ? QStringList{"-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgr0"}
                                                    : QStringList{"-c:v", "libx264", "-preset", "veryfast"};
            // Measured once for a file and codec, then compared with all three modes. -an leaves
            // out sound, so that only video work is in the floor.
            const double floor = medianProcessSeconds(QStringList{ffmpeg, "-v", "error", "-y", "-i", input, "-frames:v",
                                                                  QString::number(frames), "-an"} +
                                                          floorCodec + QStringList{video},
                                                      repeats);
            const std::vector<std::pair<const char*, QStringList>> modes{
                {"scan", {"--position", "center"}},
                {"displace rows:0.5", {"--video-mode", "displace", "--delay", "rows:0.5", "--video-tail", "cut"}},
                {"map, 30 frames", {"--video-mode", "map", "--time-map", gradient, "--max-delay", "30", "--video-tail", "cut"}}};
            for (const auto& [mode, arguments] : modes) {
                const double seconds = medianProcessSeconds(
                    QStringList{cli, "-q", "--overwrite", input, "--video", video} + codec + first + arguments, repeats);
                // Speeds are in frames per second but the ratio is one of times, so above 1 means
                // slower than the floor: 6 s against 4 s prints 100.0, 150.0 and 1.50.
                std::printf("%-8s %-17s %-6s %8.1f %8.1f %7.2f\n", name, mode, lossless ? "ffv1" : "h264",
                            seconds > 0 ? frames / seconds : 0.0, floor > 0 ? frames / floor : 0.0,
                            floor > 0 ? seconds / floor : 0.0);
                std::fflush(stdout);
            }
        }
    }
    // Row y of 1080p waits y frames: 3.4 GB of lines in all, most of them past the limit.
    const QString input = workdir + QStringLiteral("/1080p-1800.mp4");
    for (const char* limit : {"512M", "2G"}) {
        const ProcessResult run = runProcess({cli, "-q", "--overwrite", input, "--video", out.filePath("deep.mp4"),
                                              "--preset", "veryfast", "--video-mode", "displace", "--delay", "rows:1",
                                              "--video-tail", "cut", "--memory-limit", limit});
        // No --to is given here, so the rate is reckoned on the input's full 1,800 frames.
        std::printf("1080p rows:1 (1,079 frames of delay), --memory-limit %-4s: %6.1f s, %6.1f fps, peak %7.1f MiB\n",
                    limit, run.seconds, run.seconds > 0 ? 1800 / run.seconds : 0.0, run.peakRssKiB / 1024.0);
        std::fflush(stdout);
    }
}

// Speed correction's cost: a pan across a wide picture, cut with --speed auto and with a fixed band.
void benchSpeedCorrection(const QString& workdir, int repeats)
{
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../varnel-cli");
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QTemporaryDir out;
    const int frames = 600;
    std::printf("Pans of %d frames, 2 pixels a frame; medians of %d runs.\n%-12s %10s %10s %7s\n", frames, repeats, "",
                "fixed fps", "auto fps", "ratio");
    for (const auto& [name, width, height] : {std::tuple{"pan-720p.mp4", 1280, 720}, std::tuple{"pan-1080p.mp4", 1920, 1080}}) {
        // The pans are not among the shared inputs, so they are made here when the work folder
        // lacks them.
        const QString input = workdir + QLatin1Char('/') + QLatin1String(name);
        if (!QFileInfo::exists(input))
            runProcess({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                        QStringLiteral("testsrc2=s=%1x%2:r=30,crop=%3:%2:'n*2':0").arg(width + 2 * frames).arg(height).arg(width),
                        "-frames:v", QString::number(frames), "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", input},
                       true);
        // Everything but the band's thickness is the same in both commands, so the difference in
        // time comes from --speed auto against a fixed width of 3.
        const QStringList common{cli, "-q", "--overwrite", input, "--direction", "columns", "--position", "center", "-o",
                                 out.filePath(QStringLiteral("strip.png"))};
        const double fixed = medianProcessSeconds(common + QStringList{"--width", "3"}, repeats);
        const double corrected = medianProcessSeconds(common + QStringList{"--speed", "auto"}, repeats);
        std::printf("%-12s %10.1f %10.1f %7.2f\n", name, fixed > 0 ? frames / fixed : 0.0,
                    corrected > 0 ? frames / corrected : 0.0, fixed > 0 ? corrected / fixed : 0.0);
        std::fflush(stdout);
    }
    // The panorama test itself says its figures.
    QProcess test;
    // Runs this one test function of the test program; naming it on the command line makes Qt Test
    // skip the others.
    test.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../tests/test_linescan"),
               {QStringLiteral("speedCorrectedStripKeepsTheSubjectsProportions")});
    test.waitForFinished(-1);
    // Qt Test marks qInfo output with QINFO. Cutting at the first opening bracket drops the mark
    // and the test's name in front of the figures.
    for (const QString& line : QString::fromLocal8Bit(test.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("QINFO")))
            std::printf("panorama %s\n", qPrintable(line.section(QLatin1Char('('), 1)));
}

// import varnel against varnel-cli and numpy, in Python's own timing script.
int benchPython(const QStringList& args, int repeats)
{
    QTemporaryDir temporary;
    const QString workdir = args.value(2, temporary.path());
    QStringList files;
    for (const Input& input : benchInputs())
        if (QLatin1String(input.name) == QLatin1String("720p-1800.mp4") ||
            QLatin1String(input.name) == QLatin1String("long-240p-54000.mp4")) {
            // The script gets its files in the order of benchInputs, after the tool's path and the
            // number of repeats.
            files << workdir + QLatin1Char('/') + QLatin1String(input.name);
            makeVideo(files.last(), input.width, input.height, input.frames, input.encoderOptions);
        }
    // Set before the start, because the child inherits the environment as it is at that moment;
    // Python finds the built varnel module through it.
    qputenv("PYTHONPATH", VARNEL_PYTHON_DIR);
    QProcess python;
    // The script's output goes straight to this process's own output, so its table appears as it
    // is written and no buffer has to be read.
    python.setProcessChannelMode(QProcess::ForwardedChannels);
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(VARNEL_SOURCE_DIR "/bench/python_bench.py"), QStringLiteral(VARNEL_CLI_PATH),
                             QString::number(repeats)} + files);
    python.waitForFinished(-1);
    return python.exitCode();
}

int main(int argc, char* argv[])
{
    // Registers the resources by hand, which is needed when they are linked in from a static
    // library. The macro declares a function of the global namespace, so it cannot be used inside
    // the anonymous one above.
    Q_INIT_RESOURCE(resources);
    // Created for the modes without a window too: the arguments and the folder from which
    // varnel-cli is found are asked from it.
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // Without arguments the mode is "convert". That mode has no branch of its own: whatever no
    // branch below accepts, an unknown word included, ends up in the conversion at the end.
    const QString mode = args.value(1, QStringLiteral("convert"));
    if (mode == QLatin1String("strip")) {
        benchStrip();
        return 0;
    }
    if (mode == QLatin1String("save")) {
        // Deleted on leaving the block, also when a folder was given and this one stayed unused. A
        // folder from the command line is kept.
        QTemporaryDir folder;
        benchSave(args.value(2, folder.path()));
        return 0;
    }
    if (mode == QLatin1String("store")) {
        QTemporaryDir folder;
        benchStore(args.value(2, QStringLiteral("10")).toDouble(), args.value(3, folder.path()));
        return 0;
    }
    if (mode == QLatin1String("capture")) {
        benchCapture(args.value(2, QStringLiteral("600")).toInt());
        return 0;
    }
    if (mode == QLatin1String("camera")) {
        benchCamera(args.value(2, QStringLiteral("60")).toInt());
        return 0;
    }
    // Modes above this line run once and do not look at the setting. It must be a positive whole
    // number: Qt reads other text as 0, and then nothing would be measured.
    const int repeats = qEnvironmentVariableIsSet("VARNEL_BENCH_REPEATS") ? qEnvironmentVariableIntValue("VARNEL_BENCH_REPEATS") : 3;
    if (mode == QLatin1String("python"))
        return benchPython(args, repeats);
    if (mode == QLatin1String("speed-correction")) {
        QTemporaryDir temporary;
        benchSpeedCorrection(args.value(2, temporary.path()), repeats);
        return 0;
    }
    if (mode == QLatin1String("speed") || mode == QLatin1String("slits") || mode == QLatin1String("cluster") ||
        mode == QLatin1String("video")) {
        QTemporaryDir temporary;
        const QString workdir = args.value(2, temporary.path());
        // These four modes read the shared inputs by name, so the files have to exist before they
        // start. Pass a work folder to keep them: the temporary one is deleted at the end, and the
        // next call would encode two videos of 54,000 frames again.
        for (const Input& input : benchInputs())
            makeVideo(workdir + QLatin1Char('/') + QLatin1String(input.name), input.width, input.height, input.frames,
                      input.encoderOptions);
        if (mode == QLatin1String("speed"))
            benchSpeed(workdir, repeats);
        else if (mode == QLatin1String("cluster"))
            benchCluster(workdir, repeats);
        else if (mode == QLatin1String("video"))
            benchVideo(workdir, repeats);
        else
            benchSlits(workdir, repeats);
        return 0;
    }
    if (mode == QLatin1String("wide-stream")) {
        QTemporaryDir temporary;
        benchWideStream(args.value(2, temporary.path()));
        return 0;
    }
    if (mode == QLatin1String("threads")) {
        benchThreads(args.mid(2), repeats);
        return 0;
    }
    if (mode == QLatin1String("convert-file")) {
        printHeader(repeats);
        benchFile(QFileInfo(args.value(2)).fileName(), args.value(2), repeats);
        return 0;
    }
    QTemporaryDir temporary;
    const QString workdir = args.value(2, temporary.path());
    const std::vector<Input> inputs = benchInputs();
    std::printf("Generating inputs in %s ...\n", qPrintable(workdir));
    std::fflush(stdout);
    // Stops at the first input that cannot be made, before anything is measured, so the table is
    // not printed with rows missing.
    for (const Input& input : inputs)
        if (!makeVideo(workdir + QLatin1Char('/') + QLatin1String(input.name), input.width, input.height, input.frames,
                       input.encoderOptions)) {
            std::fprintf(stderr, "cannot make %s\n", input.name);
            return 1;
        }
    std::printf("Direction Vertical, Position 0, Width 1: one row per frame.\n");
    printHeader(repeats);
    for (const Input& input : inputs)
        benchFile(QLatin1String(input.name), workdir + QLatin1Char('/') + QLatin1String(input.name), repeats);
    return 0;
}
