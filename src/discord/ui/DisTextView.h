#pragma once

#include "core/FlakeId.h"
#include "discord/ui/DisTextDocument.h"

#include <QtWidgets/QWidget>

#include <memory>

class DisTextViewPriv;

// Shows one message's pooled document at the view's width; opens links and
// invite links, shows emoji tool tips and offers link and emoji menus. With
// text selection on, presses select text instead (words after a double
// click, everything after a triple click).
class DisTextView : public QWidget {
    Q_OBJECT
public:
    explicit DisTextView(QWidget* parent = nullptr);
    ~DisTextView() override;

    void setFromParams(const QString& text, FlakeId guildId, DisText::ContentMode::Type mode);
    // Parks the view: the document drops its images, the view its params.
    void clearResourcesOnly();

    bool displayAsPending() const;
    void setDisplayAsPending(bool pending);
    bool textSelectionEnabled() const;
    void setTextSelectionEnabled(bool enabled);
    QString selectedPlainText() const;
    void clearTextSelection();

    DisTextDocument* document() const;

Q_SIGNALS:
    void textSelectionModified();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class DisTextViewPriv;
    std::unique_ptr<DisTextViewPriv> d;
};
