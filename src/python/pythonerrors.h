#pragma once

#include <pybind11/pybind11.h>

#include <QString>

// Varnel's failures as Python exceptions: varnel.Error (a RuntimeError) for input that cannot be
// read and writes that fail, FileNotFoundError and PermissionError for paths, ValueError for
// keywords. The message is Varnel's own line.
class PythonErrors {
public:
    // Makes varnel.Error in `module`.
    static void define(pybind11::module_& module);
    [[noreturn]] static void raise(const QString& message);
    [[noreturn]] static void badKeyword(const QString& message);
    // A UserWarning with Varnel's line (raises what a filter that turns it into an error raises).
    static void warn(const QString& message);
    // FileNotFoundError or PermissionError when `path` cannot be read as a file or folder.
    static void requireReadable(const QString& path);
};
