#pragma once

#include <QString>

#include <functional>

class QWidget;

// The screenshot program renders every window and page of the desktop program with demo data
// into PNG files. Each area adds its pictures with a TScreenshot object at namespace scope:
//   TScreenshot startPage("startseite", [](TScreenshotContext& shot) { ... shot.Save(widget); });
struct TScreenshotContext {
    QString directory; // where the PNG files go
    QString name;      // the picture's name (without ".png")
    // Lets pending events run (layouts, queued calls) for about ms milliseconds.
    void Settle(int ms = 100) const;
    // Writes the widget (a window or the whole main window) as <directory>/<name>[suffix].png.
    void Save(QWidget* widget, const QString& suffix = {}) const;
};

class TScreenshot {
public:
    TScreenshot(const QString& name, std::function<void(TScreenshotContext&)> take);
};
