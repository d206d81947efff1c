#pragma once

#include <QString>

#include <string>

// A duration as a clock shows it: m:ss, or h:mm:ss from an hour on; rounded to the second.
QString clockText(double seconds);

// A number with `decimals` digits after a point, whatever the locale: for the tables Varnel writes.
std::string decimalText(double value, int decimals);
