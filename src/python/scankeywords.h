#pragma once

#include "arrayfeed.h"
#include "run/outputcombination.h"
#include "run/scanfield.h"
#include "run/scanwords.h"
#include "run/scan.h"

#include <QString>
#include <QStringList>

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A path as Python gives it (str, bytes or os.PathLike), as the file system names it.
QString pathOf(const pybind11::handle& given);
// A path as the strip's writers take it: the file system's bytes.
std::string fileName(const pybind11::object& given);
bool isPath(const pybind11::handle& given);
// A keyword's value as the command line would write it: numbers as numbers, text as it is.
QString wordOf(const pybind11::handle& value);
// The keyword's word, or `otherwise` when it is None.
QString textOf(const pybind11::object& value, const char* otherwise);

using KnownKeywords = std::vector<std::pair<std::string, pybind11::object>>;
// Keyword arguments read by name with their defaults, as a Python function reads them; an unknown
// one is the TypeError Python gives, with the nearest known name suggested.
pybind11::dict keywordsOf(const char* function, const pybind11::kwargs& given, const KnownKeywords& known);
// A keyword's default, as its field's row gives it: None where Python leaves it to the command line's way.
pybind11::object keywordDefault(const ScanField& field);

// The frames a source names: a video (nothing in `images`), still images in the order asked, or
// frames the script hands over.
struct Source {
    QString path;
    QStringList images;
    bool sequence = false;
    std::shared_ptr<ArrayFeed> frames;
};
Source sourceOf(const pybind11::object& given, const pybind11::object& times);

// What scan(), slits() and bands() are asked, as the script gave it (None where it did not).
struct ScanKeywords {
    pybind11::object direction, position, width, side, band, angle, start, stop, step, order, memoryLimit;
    pybind11::object speed, speedLog, zero, snapshot, snapshotEvery, snapshotLength;
    // What the run's own threads said while it went on (a snapshot that could not be written):
    // warned once it has ended.
    struct Told {
        std::mutex mutex;
        QStringList messages;
    };
    std::shared_ptr<Told> told = std::make_shared<Told>();

    // Every keyword with its default, in the order the help gives them.
    static KnownKeywords known();
    // Whether `keyword` goes with what a function makes (a speed correction is not for bands
    // handed on one by one, for instance).
    static bool goesWith(const std::string& keyword, OutputCombination::Output made);
    static ScanKeywords from(const pybind11::dict& read);
    void readBand(ScanWords::Band& band) const;
    // The job the keywords ask for, its band read into `band`. A zero at the start signal is
    // looked for here, without the GIL.
    ScanRequest request(const Source& source, ScanWords::Band& band) const;
    // Warns of what the run's threads told, and writes the speed log.
    void finish(const ScanResult& result) const;

private:
    void applyLineScan(const Source& source, const ScanWords::Band& band, ScanRequest& request) const;
};
