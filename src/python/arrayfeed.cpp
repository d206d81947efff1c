/*
 * Pulls a script's frames one by one for a scan and turns each into a BGR picture the scan can
 * keep. The constructor reads and checks the times up front, so bad ones raise at once in the
 * caller. A later error cannot cross into Python from the job's thread, so next() stores it and
 * returns false, as at a normal end; raiseFailure() must then be called to tell the two apart.
 */
#include "arrayfeed.h"

#include <pybind11/numpy.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace py = pybind11;

ArrayFeed::ArrayFeed(const py::object& source, const py::object& givenTimes)
    : iterator(py::iter(source)), times(givenTimes)
{
    // Without a length, frames stays -1 and next() checks the times frame by frame instead.
    if (py::hasattr(source, "__len__"))
        frames = static_cast<long long>(py::len(source));
    if (!times.is_none()) {
        // Any iterable of numbers (a generator too), read once, each checked to be a number.
        if (py::isinstance<py::str>(times) || py::isinstance<py::bytes>(times) || !py::hasattr(times, "__iter__"))
            throw py::type_error("times must be seconds, one number for each frame");
        const py::list seconds(times);
        for (size_t k = 0; k < seconds.size(); ++k) {
            const py::handle value = seconds[k];
            const bool text = py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value);
            const double time = text ? -1.0 : PyFloat_AsDouble(value.ptr());
            if (text || (time == -1.0 && PyErr_Occurred())) {
                PyErr_Clear(); // a datetime64, a timedelta or anything else that is no number of seconds
                throw py::type_error("times must be seconds as numbers (such as 0.04); time " + std::to_string(k) + " is " +
                                     std::string(py::repr(value)));
            }
            if (!std::isfinite(time))
                throw py::value_error("times must be finite seconds; time " + std::to_string(k) + " is " +
                                      std::string(py::repr(value)));
            // Times -2 and 0.5 give an offset of 2 and are handed on as 0 and 2.5; without
            // negative times it stays 0.
            offset = std::max(offset, -time);
        }
        // A generator is used up by now, so the list takes its place for len() and indexing.
        times = seconds;
    }
    if (!times.is_none() && frames >= 0 && static_cast<long long>(py::len(times)) != frames)
        throw py::value_error("times must give one time for each frame: " + std::to_string(py::len(times)) +
                              " times for " + std::to_string(frames) + " frames");
}

ArrayFeed::~ArrayFeed()
{
    py::gil_scoped_acquire held;
    // Emptied here because the members' own destructors run after the GIL is given back.
    iterator = py::object();
    times = py::object();
    failure.reset();
}

bool ArrayFeed::next(cv::Mat& bgr, double& seconds)
{
    py::gil_scoped_acquire held;
    try {
        py::handle item = PyIter_Next(iterator.ptr());
        if (!item) {
            // A null item means either the end or an error raised by the iterator.
            if (PyErr_Occurred())
                throw py::error_already_set();
            return false;
        }
        const py::object frame = py::reinterpret_steal<py::object>(item);
        const auto array = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(frame);
        // forcecast would quietly convert floats, so the type of the original frame is checked.
        const bool uint8 = py::isinstance<py::array>(frame) && py::array(frame).dtype().is(py::dtype::of<std::uint8_t>());
        if (!array || !uint8 || array.ndim() != 3 || array.shape(2) != 3 || array.shape(0) < 1 || array.shape(1) < 1)
            throw py::value_error("frames must be H x W x 3 uint8 arrays (RGB); frame " + std::to_string(index) +
                                  " is not");
        const cv::Mat rgb(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)), CV_8UC3,
                          const_cast<std::uint8_t*>(array.data()));
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR); // a copy the job owns
        // -1 stands for no time; the offset keeps given times from going below zero.
        seconds = -1;
        if (!times.is_none()) {
            if (frames < 0 && index >= static_cast<long long>(py::len(times)))
                throw py::value_error("times must give one time for each frame: frame " + std::to_string(index) +
                                      " has none");
            seconds = py::cast<double>(times[py::int_(index)]) + offset;
        }
        ++index;
        return true;
    } catch (py::error_already_set& error) {
        failure = std::move(error);
    } catch (const py::builtin_exception& error) {
        // Passing through Python's error state turns a C++ exception into the stored type.
        error.set_error();
        failure = py::error_already_set();
    }
    return false;
}

void ArrayFeed::raiseFailure()
{
    if (failure) {
        py::error_already_set raised = std::move(*failure);
        // Cleared before the throw, so a failure is raised once.
        failure.reset();
        throw raised;
    }
}
