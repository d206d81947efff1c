#pragma once

#include "scankeywords.h"

#include <pybind11/pybind11.h>

// varnel.video(): a slit-scan video of a video file, made as varnel-cli --video makes it.
class PythonVideo {
public:
    // Every keyword with its default, in the order the help gives them.
    static KnownKeywords known();
    // Writes the video `output` asks for (its extension names the container); raises as scan()
    // does, and warns of the sound left out.
    static void make(const pybind11::object& source, const pybind11::object& output, const pybind11::dict& keywords);
};
