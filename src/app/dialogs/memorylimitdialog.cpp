/*
 * Asks for a memory limit in whole MiB, while callers pass and get bytes. The dialog's range also
 * bounds the kept value: store() writes MiB to the settings, and storedBytes() clamps what it
 * reads to that range before turning it back into bytes.
 */
#include "dialogs/memorylimitdialog.h"

#include "controllers/settings.h"
#include "store/spillfile.h"
#include "store/stripbuffer.h"

#include <QDir>

#include <algorithm>
#include <climits>

namespace {
// Kept in MiB; 0: never chosen.
constexpr long long mebibyte = 1LL << 20;

// What the dialog offers: a few bands at least, the whole memory at most (MiB).
constexpr int smallestMemoryLimit = 16;
int largestMemoryLimit()
{
    // Worked out in long long and capped at INT_MAX, as the input takes an int. The outer max
    // keeps the range from turning upside down: a budget of 2 MiB gives 8, raised to 16.
    return std::max(smallestMemoryLimit,
                    static_cast<int>(std::min<long long>(4 * StripBuffer::defaultMemoryBudget() / mebibyte, INT_MAX)));
}
} // namespace

MemoryLimitDialog::MemoryLimitDialog(long long currentBytes, QWidget* parent) : QInputDialog(parent)
{
    setObjectName(QStringLiteral("d_memory_limit"));
    setWindowTitle(QStringLiteral("Memory Limit"));
    setLabelText(QStringLiteral("Memory the strip may take before its older part moves to\n%1 (MB):")
                     .arg(QDir::toNativeSeparators(SpillFile::defaultFolder())));
    setInputMode(QInputDialog::IntInput);
    setIntRange(smallestMemoryLimit, largestMemoryLimit());
    setIntStep(256);
    setIntValue(static_cast<int>(currentBytes / mebibyte));
}

long long MemoryLimitDialog::chosenBytes() const
{
    return intValue() * mebibyte;
}

long long MemoryLimitDialog::storedBytes()
{
    const long long stored = Settings().read(Settings::Kept::MemoryLimitMiB).toLongLong();
    // Zero is sorted out before the clamp, which would turn "never chosen" into 16 MiB.
    return stored > 0 ? std::clamp<long long>(stored, smallestMemoryLimit, largestMemoryLimit()) * mebibyte : 0;
}

void MemoryLimitDialog::store(long long bytes)
{
    Settings().write(Settings::Kept::MemoryLimitMiB, static_cast<int>(bytes / mebibyte));
}
