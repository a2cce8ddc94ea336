/*
 * Hands the window flags to QWidget and follows the pseudo parent through its destroyed signal.
 */
#include "toolkit/MoxOverlayWindow.h"

MoxOverlayWindow::MoxOverlayWindow(QObject* pseudoParent)
    : QWidget(nullptr,
        Qt::ToolTip | Qt::BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowTransparentForInput
            | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setPseudoParent(pseudoParent);
}

QObject* MoxOverlayWindow::pseudoParent() const
{
    return m_pseudoParent.data();
}

void MoxOverlayWindow::setPseudoParent(QObject* p)
{
    // The old object is disconnected first, or its destruction would still delete this window;
    // setting the same object twice therefore leaves one connection.
    if (m_pseudoParent)
        disconnect(m_pseudoParent.data(), nullptr, this, nullptr);
    m_pseudoParent = p;
    if (p)
        connect(p, &QObject::destroyed, this, &QObject::deleteLater);
}
