#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

#include <unistd.h>

// What a fuzz target hands a reader: the input's bytes as text, or as a file of this process's
// own folder (a reader that takes a path), written afresh for each input.
namespace fuzzinput {

inline std::string text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline QString folder()
{
    static const QString made = [] {
        const QString path = QDir::temp().filePath(QStringLiteral("varnel-fuzz-%1").arg(::getpid()));
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }();
    return made;
}

// The bytes as the file `name` in the folder, which holds nothing else.
inline QString file(const std::uint8_t* data, std::size_t size, const QString& name)
{
    QDir here(folder());
    for (const QString& left : here.entryList(QDir::Files | QDir::Hidden))
        here.remove(left);
    const QString path = here.filePath(name);
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    return path;
}

inline bool startsWith(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t length)
{
    return size >= length && std::equal(data, data + length, reinterpret_cast<const std::uint8_t*>(magic));
}

} // namespace fuzzinput
