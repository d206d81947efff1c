// varnel-cli: the window's strips from the command line, for one video or many.
//
// This program is only the front door. Reading video pulls in FFmpeg's libraries and some hundred
// and fifty others, about 80 ms of loading; the work lives in a module loaded once it is needed,
// so that `--version`, scripts probing for the program and shell completion answer at once.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Where the module lies from the program's own folder: installed, then in the build tree.
const char* const moduleLocations[] = {VARNEL_CLI_MODULE_FROM_BINDIR, VARNEL_CLI_MODULE_NAME};

std::string ownFolder()
{
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    std::string folder(path, static_cast<size_t>(length));
    return folder.substr(0, folder.rfind('/') + 1);
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::printf("varnel-cli %s\n", VARNEL_VERSION);
        return 0;
    }
    const std::string folder = ownFolder();
    std::string failure;
    for (const char* location : moduleLocations) {
        const std::string path = folder + location;
        if (access(path.c_str(), R_OK) != 0)
            continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            failure = dlerror();
            break;
        }
        using Entry = int (*)(int, char**);
        if (auto entry = reinterpret_cast<Entry>(dlsym(module, "varnelCliMain")))
            return entry(argc, argv); // the module stays loaded until the process ends
        failure = dlerror();
        break;
    }
    std::fprintf(stderr, "varnel-cli: the program's module cannot be loaded%s%s\n", failure.empty() ? "" : ": ",
                 failure.c_str());
    return 1;
}
