#include "videoconversion.h"

#include "guilink.h"
#include "sharedstate.h"

#include <QFile>

#include <opencv2/videoio.hpp>

#include <thread>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

namespace {
// The file back end alone: other back ends would take any path for a device or pipeline.
bool openFile(cv::VideoCapture& capture, const std::string& path)
{
    try {
        return capture.open(path, cv::CAP_FFMPEG) && capture.isOpened();
    } catch (const cv::Exception&) {
        return false;
    }
}

// FFmpeg's decoder threads keep every core busy during a conversion, and they inherit the priority
// of the thread that opens the capture. Opening it from a thread running a little below normal lets
// the GUI thread, and this worker after each hand-off, get a core as soon as they wake.
void openFileForDecoding(cv::VideoCapture& capture, const std::string& path)
{
#ifdef __linux__
    constexpr int decoderNice = 10;
    std::thread([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), decoderNice);
        openFile(capture, path);
    }).join();
#else
    openFile(capture, path);
#endif
}

bool readFrame(cv::VideoCapture& capture, cv::Mat& frame)
{
    try {
        return capture.read(frame) && !frame.empty();
    } catch (const cv::Exception&) {
        return false;
    }
}
} // namespace

VideoInfo probeVideo(const QString& path)
{
    VideoInfo info;
    cv::VideoCapture capture;
    if (!openFile(capture, localPath(path)))
        return info;
    info.width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
    info.height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    info.frameCount = static_cast<long long>(capture.get(cv::CAP_PROP_FRAME_COUNT));
    info.readable = readFrame(capture, info.firstFrame);
    return info;
}

void videoToImage(const std::string& url, const std::shared_ptr<GuiLink>& link,
                  const std::function<bool(const cv::Mat&)>& appendBand,
                  const std::function<void()>& end_callback)
{
    cv::VideoCapture capture;
    openFileForDecoding(capture, url);
    // One frame buffer for the whole run: the GUI thread reads it while this thread waits.
    cv::Mat frame;
    while (capture.isOpened() && capture_from_video) {
        if (!readFrame(capture, frame))
            break; // the end of the file, or a frame that cannot be read
        bool runGoesOn = false;
        if (!link->runAndWait([&] { runGoesOn = appendBand(frame); }) || !runGoesOn)
            break;
    }
    link->post(end_callback);
    capture.release();
}

void startVideoConversion(const std::string& url, std::shared_ptr<GuiLink> link,
                          std::function<bool(const cv::Mat&)> appendBand,
                          std::function<void()> end_callback)
{
    std::thread([=] { videoToImage(url, link, appendBand, end_callback); }).detach();
}
