// --speed FILE.csv: a table of the subject's motion.
#include "fuzzinput.h"
#include "speed/speedtable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SpeedTable table;
    SpeedTable::parse(fuzzinput::text(data, size), table);
    return 0;
}
