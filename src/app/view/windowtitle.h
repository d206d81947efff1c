#pragma once

#include <QString>

// The window's title: "Varnel", then what a run has come to and the strip's zoom when there is
// something to say ("Varnel — 42 % · 0:13 left · zoom 50 %").
class WindowTitle {
public:
    // `progress`: the run's, empty when none runs. `scale`: the view's, with `fitting` when it
    // follows the view's size; no zoom is said for an empty strip.
    static QString text(const QString& progress, double scale, bool fitting, bool hasStrip);
    // A camera recording's progress: "recording 1:05", " · 3 dropped" when frames were lost.
    static QString recording(double seconds, long long dropped);
};
