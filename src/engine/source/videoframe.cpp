#include "source/videoframe.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {
// The ffmpeg command line's scaler flags for its automatic conversions: none, so the scaler
// picks its own default. The same flags give the same pixels.
constexpr int scalerFlags = 0;
// A converted region reaches this far past its band and starts on this grid, so that every
// chroma filter tap and every chroma phase of the band is the one of a whole-frame conversion.
constexpr int regionMargin = 16;
constexpr int regionGrid = 16;
int floorToGrid(int value) { return value / regionGrid * regionGrid; }
int ceilToGrid(int value) { return (value + regionGrid - 1) / regionGrid * regionGrid; }

// A region [from, to) of a line of `size` pixels around the band [first, last).
void regionAround(int first, int last, int size, int& from, int& to)
{
    from = std::max(0, floorToGrid(first - regionMargin));
    to = std::min(size, ceilToGrid(last + regionMargin));
    // An odd size has a rounded-up chroma size, and the ratio between the two sets the chroma
    // filter: only the whole line keeps that ratio.
    if (size % 2 != 0) {
        from = 0;
        to = size;
    }
}

// Each plane as a picture of whole elements (a pixel's bytes in that plane), or empty when the
// format's planes cannot be turned that way (packed pixel pairs, palettes, bit streams).
cv::Mat planeOf(AVFrame* frame, int plane, int width, int height)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)))
        return cv::Mat();
    int step = 0;
    for (int c = 0; c < desc->nb_components; ++c) {
        if (desc->comp[c].plane != plane)
            continue;
        if (step != 0 && step != desc->comp[c].step)
            return cv::Mat();
        step = desc->comp[c].step;
    }
    if (step <= 0 || frame->linesize[plane] <= 0)
        return cv::Mat();
    const bool chroma = plane == 1 || plane == 2;
    const int w = chroma ? AV_CEIL_RSHIFT(width, desc->log2_chroma_w) : width;
    const int h = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
    return cv::Mat(h, w, CV_8UC(step), frame->data[plane], static_cast<size_t>(frame->linesize[plane]));
}

} // namespace

VideoFrame::VideoFrame() = default;

VideoFrame::~VideoFrame()
{
    for (auto& entry : scalers)
        sws_freeContext(entry.second);
    av_frame_free(&oriented);
    av_frame_free(&decoded);
}

void VideoFrame::release()
{
    if (decoded)
        av_frame_unref(decoded);
    shown = nullptr;
    region = ConvertedRegion();
}

void VideoFrame::swap(VideoFrame& other) noexcept
{
    std::swap(decoded, other.decoded);
    std::swap(oriented, other.oriented);
    std::swap(shown, other.shown);
    std::swap(orientation, other.orientation);
    std::swap(scalers, other.scalers);
    std::swap(converted, other.converted);
    std::swap(region, other.region);
    std::swap(conversionFailure, other.conversionFailure);
    std::swap(frameTime, other.frameTime);
    std::swap(frameNumber, other.frameNumber);
    std::swap(frameOrdinal, other.frameOrdinal);
}

bool VideoFrame::take(AVFrame* frame, const Orientation& turn, cv::Size size)
{
    release();
    if (!decoded)
        decoded = av_frame_alloc();
    if (!decoded)
        return false;
    av_frame_move_ref(decoded, frame);
    orientation = turn;
    if (!size.empty() && (decoded->width != size.width || decoded->height != size.height) && !fitTo(size))
        return false;
    return orientFrame();
}

namespace {
// The stream's own matrix and range, as the command line's scale filter reads them off the frame.
void useStreamColours(SwsContext* scaler, const AVFrame* frame)
{
    int* inverseTable = nullptr;
    int* table = nullptr;
    int sourceFull = 0, targetFull = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(scaler, &inverseTable, &sourceFull, &table, &targetFull, &brightness, &contrast,
                             &saturation);
    int colorspace = frame->colorspace;
    if (colorspace < 1 || colorspace > 10 || colorspace == 8)
        colorspace = AVCOL_SPC_BT470BG;
    const int* coefficients = sws_getCoefficients(colorspace);
    if (frame->color_range != AVCOL_RANGE_UNSPECIFIED)
        sourceFull = frame->color_range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(scaler, coefficients, sourceFull, coefficients, targetFull, brightness, contrast,
                             saturation);
}
} // namespace

bool VideoFrame::fitTo(cv::Size size)
{
    // ffmpeg's filters scale with its default flags, bicubic.
    SwsContext* scaler = sws_getContext(decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format),
                                        size.width, size.height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler)
        return false;
    useStreamColours(scaler, decoded);
    AVFrame* fitted = av_frame_alloc();
    bool ok = fitted != nullptr;
    if (ok) {
        fitted->width = size.width;
        fitted->height = size.height;
        fitted->format = AV_PIX_FMT_RGB24;
        ok = av_frame_get_buffer(fitted, 0) >= 0 && av_frame_copy_props(fitted, decoded) >= 0 &&
             sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, fitted->data, fitted->linesize) ==
                 size.height;
    }
    sws_freeContext(scaler);
    if (ok) {
        av_frame_unref(decoded);
        av_frame_move_ref(decoded, fitted);
    }
    av_frame_free(&fitted);
    return ok;
}

// Applies the display matrix to the decoded planes, as the command line's transpose, hflip and
// vflip filters do before any colour conversion.
bool VideoFrame::orientFrame()
{
    shown = decoded;
    if (!orientation.transpose && !orientation.hflip && !orientation.vflip)
        return true;
    const int width = orientation.transpose ? decoded->height : decoded->width;
    const int height = orientation.transpose ? decoded->width : decoded->height;
    // Formats whose planes cannot be turned (packed pixel pairs, palettes, bit streams) are turned
    // as RGB: the command line's transpose and flip filters do not take them either, so it converts
    // them to the RGB its output asks for first.
    // A transposed plane of chroma subsampled more across than down (4:2:2, as some cameras'
    // JPEGs are) is no longer of its format: those too are turned as RGB.
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(decoded->format));
    bool planesTurn = !orientation.transpose || (layout && layout->log2_chroma_w == layout->log2_chroma_h);
    for (int p = 0; p < av_pix_fmt_count_planes(static_cast<AVPixelFormat>(decoded->format)); ++p)
        planesTurn = planesTurn && !planeOf(decoded, p, decoded->width, decoded->height).empty();
    cv::Mat rgb;
    if (!planesTurn) {
        rgb = convertRegion(0, 0, decoded->width, decoded->height);
        if (rgb.empty())
            return false;
    }
    const int orientedFormat = planesTurn ? decoded->format : AV_PIX_FMT_RGB24;
    if (!oriented)
        oriented = av_frame_alloc();
    if (!oriented)
        return false;
    if (oriented->width != width || oriented->height != height || oriented->format != orientedFormat) {
        av_frame_unref(oriented);
        oriented->width = width;
        oriented->height = height;
        oriented->format = orientedFormat;
        if (av_frame_get_buffer(oriented, 0) < 0)
            return false;
    }
    if (av_frame_make_writable(oriented) < 0 || av_frame_copy_props(oriented, decoded) < 0)
        return false;

    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(oriented->format));
    for (int p = 0; p < planes; ++p) {
        const cv::Mat from = planesTurn ? planeOf(decoded, p, decoded->width, decoded->height) : rgb;
        cv::Mat to = planeOf(oriented, p, width, height);
        if (from.empty() || to.empty())
            return false;
        if (orientation.transpose) {
            switch (orientation.transposeMode) {
            case 0: cv::transpose(from, to); break;
            case 1: cv::rotate(from, to, cv::ROTATE_90_CLOCKWISE); break;
            case 2: cv::rotate(from, to, cv::ROTATE_90_COUNTERCLOCKWISE); break;
            default:
                cv::rotate(from, to, cv::ROTATE_90_CLOCKWISE);
                cv::flip(to, to, 0);
                break;
            }
        } else if (orientation.hflip && orientation.vflip) {
            cv::flip(from, to, -1);
        } else {
            cv::flip(from, to, orientation.hflip ? 1 : 0);
        }
    }
    shown = oriented;
    return true;
}

cv::Size VideoFrame::size() const
{
    return shown ? cv::Size(shown->width, shown->height) : cv::Size();
}

cv::Mat VideoFrame::frame()
{
    if (!shown)
        return cv::Mat();
    cv::Mat bgr;
    const cv::Mat rgb = convertRegion(0, 0, shown->width, shown->height);
    if (!rgb.empty())
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

cv::Mat VideoFrame::band(int axis, int first, int last)
{
    const cv::Size whole = size();
    const int along = axis == 0 ? whole.height : whole.width;
    first = std::clamp(first, 0, along);
    last = std::clamp(last, first, along);
    if (first == last)
        return cv::Mat();
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(shown->format));
    const bool cuttable = desc && !(desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                                   AV_PIX_FMT_FLAG_HWACCEL));
    if (!cuttable) {
        if (!region.whole) {
            if (convertRegion(0, 0, whole.width, whole.height).empty())
                throw std::runtime_error(conversionFailure.empty() ? "the frame could not be converted" : conversionFailure);
            region = ConvertedRegion{0, 0, whole.height, true};
        }
        const cv::Mat all = converted.colRange(0, whole.width);
        return axis == 0 ? all.rowRange(first, last) : all.colRange(first, last);
    }
    int from = 0;
    int to = 0;
    regionAround(first, last, along, from, to);
    // The slits of one frame share its conversion: a band the region converted last holds is cut
    // from it, and one whose region meets it is converted together with it, in one pass.
    if (const cv::Mat shared = fromConvertedRegion(axis, first, last, from, to); !shared.empty())
        return shared;
    if (region.axis == axis && from <= region.to && region.from <= to) {
        from = std::min(from, region.from);
        to = std::max(to, region.to);
    }
    if (convertedBand(axis, from, to).empty())
        throw std::runtime_error(conversionFailure.empty() ? "the frame could not be converted" : conversionFailure);
    return fromConvertedRegion(axis, first, last, from, to);
}

cv::Mat VideoFrame::convertedBand(int axis, int from, int to)
{
    const cv::Size whole = size();
    const cv::Mat made = axis == 0 ? convertRegion(0, from, whole.width, to - from)
                                   : convertRegion(from, 0, to - from, whole.height);
    if (!made.empty())
        region = ConvertedRegion{axis, from, to, false};
    return made;
}

cv::Mat VideoFrame::fromConvertedRegion(int axis, int first, int last, int from, int to) const
{
    if (region.axis != axis || region.whole || from < region.from || to > region.to)
        return cv::Mat();
    const cv::Size whole = size();
    const cv::Mat held = axis == 0 ? converted(cv::Rect(0, 0, whole.width, region.to - region.from))
                                   : converted(cv::Rect(0, 0, region.to - region.from, whole.height));
    return axis == 0 ? held.rowRange(first - region.from, last - region.from)
                     : held.colRange(first - region.from, last - region.from);
}

SwsContext* VideoFrame::scalerFor(int width, int height)
{
    const ScalerKey key{width, height, shown->format, shown->colorspace, shown->color_range};
    if (auto found = scalers.find(key); found != scalers.end())
        return found->second;
    if (scalers.size() >= 16) { // band sizes keep changing: start the collection afresh
        for (auto& entry : scalers)
            sws_freeContext(entry.second);
        scalers.clear();
    }
    const auto format = static_cast<AVPixelFormat>(shown->format);
    SwsContext* scaler =
        sws_getContext(width, height, format, width, height, AV_PIX_FMT_RGB24, scalerFlags, nullptr, nullptr, nullptr);
    if (!scaler) {
        const char* name = av_get_pix_fmt_name(format);
        conversionFailure = std::string("its pixel format ") + (name ? name : "(unknown)") +
                            " cannot be converted to RGB";
        return nullptr;
    }
    useStreamColours(scaler, shown);
    scalers.emplace(key, scaler);
    return scaler;
}

cv::Mat VideoFrame::convertRegion(int x, int y, int width, int height)
{
    region = ConvertedRegion(); // whatever it held is overwritten
    if (!shown || width <= 0 || height <= 0)
        return cv::Mat();
    SwsContext* scaler = scalerFor(width, height);
    if (!scaler)
        return cv::Mat();
    const auto format = static_cast<AVPixelFormat>(shown->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const uint8_t* source[4] = {};
    int strides[4] = {};
    const int planes = av_pix_fmt_count_planes(format);
    for (int p = 0; p < 4 && shown->data[p]; ++p) {
        strides[p] = shown->linesize[p];
        if (p >= planes) { // a palette, not pixels
            source[p] = shown->data[p];
            continue;
        }
        const bool chroma = p == 1 || p == 2;
        const int rowsDown = chroma ? y >> desc->log2_chroma_h : y;
        const int bytesAcross = x == 0 ? 0 : av_image_get_linesize(format, x, p);
        source[p] = shown->data[p] + static_cast<ptrdiff_t>(rowsDown) * shown->linesize[p] + bytesAcross;
    }
    // Rows of whole 32-pixel groups keep every row aligned for the scaler's vector code.
    // RGB as the command line asks for it: BGR takes other code paths with other roundings.
    // One buffer for every band of a run: a band is copied into the strip before the next is cut.
    converted.create(height, (width + 31) / 32 * 32, CV_8UC3);
    const cv::Mat rgb = converted;
    uint8_t* target[4] = {rgb.data, nullptr, nullptr, nullptr};
    int targetStrides[4] = {static_cast<int>(rgb.step[0]), 0, 0, 0};
    if (sws_scale(scaler, source, strides, 0, height, target, targetStrides) != height)
        return cv::Mat();
    return rgb.colRange(0, width);
}
