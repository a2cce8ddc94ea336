#pragma once

#include "toolkit/MoxOverlayWindow.h"

#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QString>

// One tooltip window for the whole process: whoever shows a tooltip takes it
// from its previous owner. GUI thread only.
namespace MoxGlobalTooltipWindow {
void initGlobalData();
void deinitGlobalData();
// The current shared window, or null.
MoxOverlayWindow* current();
}

namespace Mox {
// Makes the shared window belong to owner; true when a new window was made
// (empty and hidden, stored in holder).
bool takeGlobalTooltipWindow(QPointer<MoxOverlayWindow>* holder, QObject* owner);
// Shows text in a plate whose bottom edge touches globalPos, centred on it.
void takeAndSetTextTooltipWindow(QPointer<MoxOverlayWindow>* holder, QObject* owner, const QString& text,
    const QPoint& globalPos);
}
