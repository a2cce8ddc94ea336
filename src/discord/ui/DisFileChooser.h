#pragma once

// The file chooser the Discord views open for uploads and embed images. Tests
// put a function of their own in its place.

#include <functional>
#include <QtCore/QStringList>

class QWidget;

namespace DisFileChooser {

struct Request {
    QString caption;
    QString filter; // empty: every file
    bool multiple = false;
};

using Chooser = std::function<QStringList(QWidget* parent, const Request& request)>;

// The chosen existing files, in the chooser's order; empty when cancelled.
QStringList choose(QWidget* parent, const Request& request);
// Replaces the platform's dialog; an empty function brings it back.
void setChooserForTest(Chooser chooser);

} // namespace DisFileChooser
