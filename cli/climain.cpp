// The command line's work, loaded by the varnel-cli program once it is needed.
#include "clirun.h"

extern "C" __attribute__((visibility("default"))) int varnelCliMain(int argc, char* argv[])
{
    return runCli(argc, argv, CameraRecorder::moduleOpener());
}
