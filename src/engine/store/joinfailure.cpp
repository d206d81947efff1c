#include "store/joinfailure.h"

#include "store/spillfile.h"

#include <opencv2/core.hpp>

#include <new>
#include <stdexcept>
#include <system_error>

JoinFailure JoinFailure::of(const std::exception& error)
{
    // A size past what a vector can hold is memory too, not the library's own words.
    if (dynamic_cast<const std::bad_alloc*>(&error) || dynamic_cast<const std::length_error*>(&error))
        return {QStringLiteral("not enough memory"), true};
    // A thread that cannot be started for want of room for its stack.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error);
        system && (system->code() == std::errc::resource_unavailable_try_again || system->code() == std::errc::not_enough_memory))
        return {QStringLiteral("not enough memory"), true};
    if (dynamic_cast<const SpillFileError*>(&error))
        return {QString::fromLocal8Bit(error.what()), false, true};
    if (const auto* library = dynamic_cast<const cv::Exception*>(&error))
        return {QString::fromStdString(library->err), library->code == cv::Error::StsNoMem};
    return {QString::fromLocal8Bit(error.what()), false};
}
