// A recovery log left behind, header and bands: found, then restored as the offer to recover does.
#include "band/stripcomposer.h"
#include "fuzzinput.h"
#include "record/recoverylog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzinput::file(data, size, QStringLiteral("strip-2026-12-18T01-00-00.varnel-recovery"));
    for (const RecoveryLog::Found& log : RecoveryLog::findLeftBehind(fuzzinput::folder())) {
        StripComposer strip;
        RecoveryLog::restore(log.path, strip);
    }
    return 0;
}
