/*
 * Defines the shared globals; the queue needs its full type here.
 */
#include "sharedstate.h"

#include "framequeue.h"

std::atomic<bool> capture_from_cam{false};
std::atomic<bool> capture_from_video{false};
FrameQueue q;
MainWindow* q_form = nullptr;
