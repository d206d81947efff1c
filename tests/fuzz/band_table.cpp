// The band-time table: as CSV, as a PNG carries it (zTXt or vnTb) and as a TIFF's description.
#include "fuzzinput.h"
#include "output/pngwriter.h"
#include "output/tiffrowreader.h"
#include "time/bandtimes.h"

#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string table;
    if (fuzzinput::startsWith(data, size, "\x89PNG", 4)) {
        table = readPngBandTimes(std::vector<std::uint8_t>(data, data + size));
    } else if (fuzzinput::startsWith(data, size, "II*", 3) || fuzzinput::startsWith(data, size, "MM\0*", 4)) {
        try {
            table = TiffRowReader(fuzzinput::file(data, size, QStringLiteral("strip.tif"))).bandTimesCsv();
        } catch (const std::runtime_error&) {
            return 0; // not a TIFF Varnel reads, and said so
        }
    } else {
        table = fuzzinput::text(data, size);
    }
    BandTimes times;
    BandTimes::fromCsv(table, times);
    return 0;
}
