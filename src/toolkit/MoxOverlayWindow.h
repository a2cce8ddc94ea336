#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

// A frameless top-level window that floats above everything, lets the mouse
// through and never takes focus. It belongs to a pseudo parent without being
// its child, and deletes itself when that object is destroyed.
class MoxOverlayWindow : public QWidget {
    Q_OBJECT
public:
    explicit MoxOverlayWindow(QObject* pseudoParent);

    QObject* pseudoParent() const;
    void setPseudoParent(QObject* p);

private:
    QPointer<QObject> m_pseudoParent;
};
