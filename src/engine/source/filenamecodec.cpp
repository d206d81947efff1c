#include "source/filenamecodec.h"

#include <QtGlobal>

namespace {
constexpr char16_t escapeBase = 0xDC00; // a byte b that is not UTF-8 is kept as U+DC00 + b (b >= 0x80)

bool isEscapedByte(const QChar* text, int at)
{
    const char16_t unit = text[at].unicode();
    if (unit < escapeBase + 0x80 || unit > escapeBase + 0xFF)
        return false;
    // A low surrogate after a high one is half of a real character, not a kept byte.
    return !(at > 0 && QChar::isHighSurrogate(text[at - 1].unicode()));
}
} // namespace

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>

namespace {

// The length of the UTF-8 sequence at `bytes` (at most `left` bytes), and its code point; 0 when
// the bytes there are not UTF-8 (overlong, a surrogate, past U+10FFFF, cut short).
int utf8Sequence(const unsigned char* bytes, int left, char32_t& codePoint)
{
    const unsigned char lead = bytes[0];
    const int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || extra >= left)
        return 0;
    codePoint = extra == 0 ? lead : extra == 1 ? (lead & 0x1Fu) : extra == 2 ? (lead & 0x0Fu) : (lead & 0x07u);
    for (int k = 1; k <= extra; ++k) {
        if ((bytes[k] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (bytes[k] & 0x3Fu);
    }
    static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return extra + 1;
}

class EscapingUtf8Codec final : public QTextCodec {
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8 (bytes kept)"); }
    int mibEnum() const override { return -1106; } // none of IANA's: a private codec

protected:
    QString convertToUnicode(const char* input, int length, ConverterState*) const override
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(input);
        QString text;
        text.reserve(length);
        for (int at = 0; at < length;) {
            char32_t codePoint = 0;
            const int taken = utf8Sequence(bytes + at, length - at, codePoint);
            if (taken == 0) {
                text += QChar(static_cast<char16_t>(escapeBase + bytes[at]));
                ++at;
                continue;
            }
            if (QChar::requiresSurrogates(codePoint)) {
                text += QChar(QChar::highSurrogate(codePoint));
                text += QChar(QChar::lowSurrogate(codePoint));
            } else {
                text += QChar(static_cast<char16_t>(codePoint));
            }
            at += taken;
        }
        return text;
    }

    QByteArray convertFromUnicode(const QChar* input, int length, ConverterState*) const override
    {
        QByteArray bytes;
        bytes.reserve(length);
        int plainFrom = 0; // a run of ordinary text, converted at once
        const auto flushPlain = [&](int until) {
            if (until > plainFrom)
                bytes += QString::fromRawData(input + plainFrom, until - plainFrom).toUtf8();
        };
        for (int at = 0; at < length; ++at) {
            if (!isEscapedByte(input, at))
                continue;
            flushPlain(at);
            bytes += static_cast<char>(input[at].unicode() - escapeBase);
            plainFrom = at + 1;
        }
        flushPlain(length);
        return bytes;
    }
};
} // namespace

void FileNameCodec::install()
{
    static EscapingUtf8Codec* const codec = new EscapingUtf8Codec; // Qt keeps codecs for the process
    if (QTextCodec::codecForLocale() != codec && QTextCodec::codecForLocale()->mibEnum() == 106) // UTF-8
        QTextCodec::setCodecForLocale(codec);
}
#else
void FileNameCodec::install() {} // Qt 6 reads every locale as UTF-8; names are kept as Qt gives them
#endif

QString FileNameCodec::shown(const QString& text)
{
    QString shownText = text;
    for (int at = 0; at < text.size(); ++at)
        if (isEscapedByte(text.constData(), at))
            shownText[at] = QChar::ReplacementCharacter;
    return shownText;
}
