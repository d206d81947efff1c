#include "controllers/settings.h"

Settings::Settings() : QSettings(QStringLiteral("varnel"), QStringLiteral("varnel")) {}
