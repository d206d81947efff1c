#pragma once

#include <atomic>

class FrameQueue;
class MainWindow;

// Process-wide run flags: written by the GUI thread, read by the workers once per frame.
extern std::atomic<bool> capture_from_cam;
extern std::atomic<bool> capture_from_video;

// The camera frame queue: the capture worker is its one producer, the frame tick its one consumer.
extern FrameQueue q;

// The one main window, set while it exists.
extern MainWindow* q_form;
