/*
 * Keeps a table with one row per real codec, built on first use and searched in order.
 * VideoCodec::Default has no row, so of() throws for it: callers have to settle on a codec first.
 */
#include "video/videocodecinfo.h"

#include <stdexcept>

const std::vector<VideoCodecInfo>& VideoCodecInfo::all()
{
    static const std::vector<VideoCodecInfo> table{
        {VideoCodec::H264, "h264", "H.264", "libx264", {"mp4", "mkv", "mov"}, 23, 51, true, false},
        {VideoCodec::Ffv1, "ffv1", "FFV1", "ffv1", {"mkv"}, -1, -1, false, true},
        {VideoCodec::Vp9, "vp9", "VP9", "libvpx-vp9", {"webm", "mp4", "mkv"}, 31, 63, false, false},
    };
    return table;
}

const VideoCodecInfo& VideoCodecInfo::of(VideoCodec codec)
{
    for (const VideoCodecInfo& info : all())
        if (info.codec == codec)
            return info;
    throw std::logic_error("a video codec with no row: choose one first");
}
