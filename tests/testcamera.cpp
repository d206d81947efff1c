/*
 * Paces a looping video file by sleeping in grab() until a deadline that moves on one period per
 * picture, and keeps a shared count that goes up once on opening and down once on release.
 */
#include "testcamera.h"

#include "videocapturecamera.h"

#include <thread>

TestCamera::TestCamera(const std::string& path, double fps, long limit, std::shared_ptr<std::atomic<int>> live)
    : live(std::move(live)),
      period(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps))),
      next(std::chrono::steady_clock::now()), limit(limit)
{
    if (open(path, cv::CAP_FFMPEG)) {
        counted = true;
        // The parameter was moved into the member, so the plain name is a null pointer here.
        ++*this->live;
    }
}

TestCamera::~TestCamera()
{
    release();
}

bool TestCamera::grab()
{
    if (!isOpened() || (limit >= 0 && delivered >= limit))
        return false;
    std::this_thread::sleep_until(next);
    // Steps from the previous deadline rather than from now, so the caller's own work between
    // grabs does not stretch the period.
    next += period;
    if (!cv::VideoCapture::grab()) {
        set(cv::CAP_PROP_POS_FRAMES, 0);
        if (!cv::VideoCapture::grab())
            return false;
    }
    ++delivered;
    return true;
}

void TestCamera::release()
{
    // The destructor calls this again after an explicit release; the flag keeps the count from
    // dropping twice.
    if (counted) {
        counted = false;
        --*live;
    }
    cv::VideoCapture::release();
}

std::unique_ptr<LiveCamera> TestCamera::asCamera(const std::string& path, double fps, long limit,
                                                 std::shared_ptr<std::atomic<int>> live)
{
    return VideoCaptureCamera::ifOpened(std::make_unique<TestCamera>(path, fps, limit, std::move(live)));
}
