#pragma once

#include <QSettings>

// The window's kept choices (memory limit, camera, rolling pieces), in the one place the
// organisation and application names are given.
class Settings : public QSettings {
public:
    Settings();
};
