#pragma once

#include <QString>

#include <optional>
#include <utility>

// Why something could not be done, as the one line the user is told (the message never changes
// on its way up). A default Failure is success: `if (const Failure failed = write())`.
class Failure {
public:
    Failure() = default;
    // A message with its reason, as the user reads it: "Cannot write x.png: the disk is full". A
    // failure is one even when a library gave no words for it.
    explicit Failure(QString message)
        : text(message.isEmpty() ? QStringLiteral("unknown error") : std::move(message)), failed(true)
    {
    }
    static Failure none() { return Failure(); }

    // It failed.
    explicit operator bool() const { return failed; }
    const QString& message() const { return text; }

private:
    QString text;
    bool failed = false;
};

// A value, or the Failure that says why there is none.
template <typename T>
class Expected {
public:
    Expected(T value) : held(std::move(value)) {}
    Expected(Failure failure) : why(std::move(failure)) {}

    // There is a value.
    explicit operator bool() const { return held.has_value(); }
    T& operator*() { return *held; }
    const T& operator*() const { return *held; }
    T* operator->() { return &*held; }
    const T* operator->() const { return &*held; }
    const Failure& failure() const { return why; }

private:
    std::optional<T> held;
    Failure why;
};
