#pragma once

#include "shell/MoxNotif.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>

class MoxTextNotifItem;
class MoxTextNotifVis;

// A ready-made notification of plain text with a few buttons. The owner sets
// its text, flags and actions and lists it with setEnabled; the user's clicks
// come back as signals.
class MoxTextNotif : public QObject {
    Q_OBJECT
public:
    explicit MoxTextNotif(QObject* parent = nullptr);
    ~MoxTextNotif() override;

    QString text() const { return m_text; }
    // Repaints every visual; heights follow at the next width change.
    void setText(const QString& text);
    bool isMultiline() const { return m_multiline; }
    // Takes effect at the next layout or repaint.
    void setMultiline(bool multiline) { m_multiline = multiline; }

    bool isDismissable() const;
    void setDismissable(bool dismissable);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    QVector<MoxNotifAction> actions() const;
    void setActions(const QVector<MoxNotifAction>& actions);

    bool trayMessagesEnabled() const;
    bool shouldCreateTrayMessages() const;
    void showTrayMessage(const QString& title, const QString& text, const QIcon& icon);

    // The list item behind the notification.
    MoxNotifItem* item() const;

Q_SIGNALS:
    void dismissed();
    void actionTriggered(int index, QObject* source);
    void trayMessageClicked();

private:
    friend class MoxTextNotifItem;
    friend class MoxTextNotifVis;

    MoxTextNotifItem* m_item = nullptr;
    QString m_text;
    // One per container listing the notification.
    QVarLengthArray<MoxTextNotifVis*, 4> m_visuals;
    bool m_multiline = false;
};

class MoxTextNotifItem : public MoxNotifItem {
    Q_OBJECT
public:
    explicit MoxTextNotifItem(MoxTextNotif* notif) : MoxNotifItem(notif), m_notif(notif) {}
    MoxTextNotif* notif() const { return m_notif; }
    MoxNotifVis* createVis(const MoxNotif::VisCtorParams& params) override;

private:
    MoxTextNotif* m_notif;
};

// The visual of a text notification. Once the notification is gone it paints
// nothing and keeps its height until its container drops it.
class MoxTextNotifVis : public MoxNotifVis {
    Q_OBJECT
public:
    MoxTextNotifVis(const MoxNotif::VisCtorParams& params, MoxTextNotif* notif);
    ~MoxTextNotifVis() override;

    void widthChanged(int width) override;
    void paint(QPainter* painter, const QRect& rect, const QRegion& region) override;

    // The layout and painting of a notification's text, for other visuals
    // that show a plain line or paragraph.
    static int textHeight(const MoxNotifVisStyle& style, int width, const QString& text, bool multiline);
    static void paintText(QPainter* painter, const QRect& rect, const MoxNotifVisStyle& style, const QString& text,
        bool multiline);

private:
    void updateTextLayout();

    QPointer<MoxTextNotif> m_notif;
};
