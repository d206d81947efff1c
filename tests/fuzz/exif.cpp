// A still's EXIF: when it was taken (with its offset) and how it is turned; a TIFF's pages.
#include "fuzzinput.h"
#include "source/imagesequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString still = fuzzinput::file(data, size, QStringLiteral("still.jpg"));
    ImageSequence::exifTime(still);
    ImageSequence::exifOrientation(still);
    ImageSequence::tiffPages(still);
    return 0;
}
