#pragma once

#include <QString>

// A duration as a clock shows it: m:ss, or h:mm:ss from an hour on; rounded to the second.
QString clockText(double seconds);
