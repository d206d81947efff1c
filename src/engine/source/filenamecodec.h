#pragma once

#include <QString>

// File names on Linux are bytes, and not every name is valid UTF-8 (old disks, cameras, archives
// made elsewhere). Qt 5 decodes a name through the locale's codec, which turns such bytes into
// U+FFFD: the name can no longer be opened, and a folder listing leaves the file out. Installed
// as the locale's codec, this one reads UTF-8 as usual and keeps each byte that is not UTF-8 as a
// lone surrogate (U+DC80 + byte, as Python's "surrogateescape"), which it writes back as that
// byte: every name the system gives comes back whole.
class FileNameCodec {
public:
    // Makes the locale's codec keep every byte of a file name, where the locale is UTF-8. Called
    // once, after the application object is made and before any file name is read.
    static void install();
    // A text as it is shown to a person: each byte kept from a name that is not UTF-8 becomes U+FFFD.
    static QString shown(const QString& text);
};
