#pragma once

#include "core/FlakeId.h"

#include <memory>
#include <QtWidgets/QWidget>

class DisMessageDetailPriv;
class QMainWindow;

// The body of the window a message's context menu opens: the author's banner
// and the message text, editable for one's own messages. It sends nothing
// itself: an applied edit leaves as wire text through messageEditApplied.
class DisMessageDetail : public QWidget {
    Q_OBJECT
public:
    enum EditMode {
        ReadOnly = 0,
        Editable = 1,
    };
    Q_ENUM(EditMode)

    explicit DisMessageDetail(QWidget* parent = nullptr);
    ~DisMessageDetail() override;

    void setUserAndMessageId(FlakeId viewerUserId, FlakeId messageId);
    // Editable for the viewer's own message, read-only otherwise.
    void setModeAutomatically();
    void setMode(EditMode mode);
    EditMode mode() const;
    FlakeId messageId() const;

    // A stay-on-top main window without parent whose central widget is a
    // detail view of the message, titled by its mode and deleted when closed;
    // dismissing the view closes it. The caller connects the edit and shows it.
    static QMainWindow* makeWindow(FlakeId viewerUserId, FlakeId messageId);

Q_SIGNALS:
    void messageEditApplied(const FlakeId& messageId, const FlakeId& authorId, const QString& wireText);
    void dismissed();

private:
    std::unique_ptr<DisMessageDetailPriv> d;
};
