#include "record/cameracapture.h"

CameraCapture::CameraCapture(Opener opener, Events givenEvents, std::unique_ptr<CameraCapture> previousCapture,
                             int silenceLimitMs, std::FILE* dropLog)
    : open(std::move(opener)), events(std::move(givenEvents)), previous(std::move(previousCapture)),
      silenceLimitMs(silenceLimitMs), dropLog(dropLog)
{
    if (previous)
        previous->stop();
    thread = std::thread([this] { run(); });
}

CameraCapture::~CameraCapture()
{
    end();
}

void CameraCapture::end()
{
    stop();
    if (thread.joinable())
        thread.join();
}

CameraCapture::Opener CameraCapture::alreadyOpen(std::unique_ptr<LiveCamera> camera)
{
    auto held = std::make_shared<std::unique_ptr<LiveCamera>>(std::move(camera));
    return [held] { return std::move(*held); };
}

void CameraCapture::tell(const std::function<void()>& event) const
{
    if (event)
        event();
}

void CameraCapture::run()
{
    // One camera at a time: the previous capture lets go of it first.
    previous.reset();
    if (!stopRequest.stopped()) {
        std::unique_ptr<LiveCamera> camera;
        try {
            camera = open();
        } catch (const std::exception&) {
            camera.reset();
        }
        if (camera)
            grab(*camera);
        else
            tell(events.cannotOpen);
    } // the camera is gone before the end is reported
    ended = true;
    queue.wake();
    tell(events.ended);
}

void CameraCapture::grab(LiveCamera& camera)
{
    using Clock = std::chrono::steady_clock;
    // Said before any picture is queued, so the owner knows the size when its pictures come.
    if (events.opened && !events.opened(camera.size()))
        return;
    auto lastPicture = Clock::now();
    while (!stopRequest.stopped()) {
        cv::Mat picture; // a new picture for every grab: no two records share pixels
        if (!camera.grab(picture)) {
            if (Clock::now() - lastPicture > std::chrono::milliseconds(silenceLimitMs)) {
                if (!stopRequest.stopped()) {
                    lostCamera = true;
                    tell(events.lost);
                }
                return;
            }
            stopRequest.waitFor(std::chrono::milliseconds(5)); // no picture yet: try again soon
            continue;
        }
        lastPicture = Clock::now();
        const long waiting = queue.tryPut(FrameRecord{picture, FrameRecord::clockNow()});
        if (waiting >= 0) {
            ++dropped;
            if (dropLog) {
                std::fprintf(dropLog, "%ld\n", waiting);
                std::fflush(dropLog);
            }
        } else {
            tell(events.frameQueued);
        }
    }
}
