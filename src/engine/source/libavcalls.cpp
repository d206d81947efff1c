#include "source/libavcalls.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <mutex>
#include <thread>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#ifdef __linux__
void runBelowNormalPriority(const std::function<void()>& work)
{
    // Threads inherit the priority of the thread that creates them: a decoder opened from here
    // leaves a core to the window and to the worker after each hand-off.
    constexpr int decoderNice = 10;
    std::thread([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), decoderNice);
        work();
    }).join();
}
#else
void runBelowNormalPriority(const std::function<void()>& work) { work(); }
#endif

void quietLibraryLog()
{
    // Varnel reports what goes wrong itself, in one line; the libraries' own log lines (some
    // decoders' and muxers' complaints come at any level) never reach the terminal.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback([](void*, int, const char*, va_list) {});
    });
}

std::string libraryReason(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int openLocalFile(AVFormatContext** context, const std::string& localPath)
{
    quietLibraryLog();
    AVDictionary* formatOptions = nullptr;
    av_dict_set(&formatOptions, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(context, ("file:" + localPath).c_str(), nullptr, &formatOptions);
    av_dict_free(&formatOptions);
    return opened;
}

double videoStreamStart(const AVFormatContext* context)
{
    const int video = av_find_best_stream(const_cast<AVFormatContext*>(context), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0 || context->streams[video]->start_time == AV_NOPTS_VALUE)
        return 0;
    const AVStream* pictures = context->streams[video];
    return static_cast<double>(pictures->start_time) * av_q2d(pictures->time_base);
}
