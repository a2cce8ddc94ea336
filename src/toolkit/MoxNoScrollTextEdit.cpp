/*
 * Marks wheel events as ignored, which makes Qt offer them to the parent.
 */
#include "toolkit/MoxNoScrollTextEdit.h"

#include <QtGui/QWheelEvent>

MoxNoScrollTextEdit::MoxNoScrollTextEdit(QWidget* parent) : QTextEdit(parent)
{
}

void MoxNoScrollTextEdit::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}
