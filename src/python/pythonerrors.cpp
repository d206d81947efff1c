/*
 * Turns failures into Python exceptions, which pybind11 carries to the script as C++ throws.
 * define() has to run before raise(), which uses the type it made. All of it needs the GIL.
 */
#include "pythonerrors.h"

#include <QDir>
#include <QFileInfo>

namespace py = pybind11;

namespace {
// Borrowed from the static object in define(), and null until that has run.
PyObject* varnelError = nullptr;
} // namespace

void PythonErrors::define(py::module_& module)
{
    static py::exception<std::runtime_error> error(module, "Error", PyExc_RuntimeError);
    error.doc() = "A video or image that cannot be read, or a file that cannot be written; the message says why.";
    varnelError = error.ptr();
}

void PythonErrors::raise(const QString& message)
{
    PyErr_SetString(varnelError, message.toUtf8().constData());
    throw py::error_already_set();
}

void PythonErrors::badKeyword(const QString& message)
{
    throw py::value_error(message.toStdString());
}

void PythonErrors::requireReadable(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        // Given three arguments, Python fills in errno, strerror and filename, as open() does.
        PyErr_SetObject(PyExc_FileNotFoundError,
                        py::make_tuple(2, "No such file or directory", QDir::toNativeSeparators(path).toStdString()).ptr());
        throw py::error_already_set();
    }
    if (!info.isReadable()) {
        PyErr_SetObject(PyExc_PermissionError,
                        py::make_tuple(13, "Permission denied", QDir::toNativeSeparators(path).toStdString()).ptr());
        throw py::error_already_set();
    }
}

void PythonErrors::warn(const QString& message)
{
    // Nonzero means a warning filter made it an error, and Python's exception is already set.
    if (PyErr_WarnEx(PyExc_UserWarning, message.toUtf8().constData(), 1) != 0)
        throw pybind11::error_already_set();
}
