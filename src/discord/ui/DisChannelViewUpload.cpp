// The channel tab's uploads: the file chooser, pasted data and dropped files.

#include "discord/ui/DisChannelViewImpl.h"

#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewPriv.h"

#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>

void DisChannelViewImpl::inputPastingUploadableData(DisChannelView*, const QMimeData*) {}

void DisChannelViewImpl::fileUploadButtonClicked(DisChannelView*) {}

void DisChannelView::dragEnterEvent(QDragEnterEvent* event)
{
    QWidget::dragEnterEvent(event);
}

void DisChannelView::dropEvent(QDropEvent* event)
{
    QWidget::dropEvent(event);
}
