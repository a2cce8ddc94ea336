#pragma once

#include "shell/MoxNotif.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVector>

class MoxTextNotifItem;

// A ready-made notification of plain text with a few buttons. The owner sets
// its text, flags and actions and lists it with setEnabled; the user's clicks
// come back as signals.
class MoxTextNotif : public QObject {
    Q_OBJECT
public:
    explicit MoxTextNotif(QObject* parent = nullptr);
    ~MoxTextNotif() override;

    QString text() const { return m_text; }
    void setText(const QString& text);
    bool isMultiline() const { return m_multiline; }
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
    MoxTextNotifItem* m_item = nullptr;
    QString m_text;
    bool m_multiline = false;
};

class MoxTextNotifItem : public MoxNotifItem {
    Q_OBJECT
public:
    explicit MoxTextNotifItem(MoxTextNotif* notif) : MoxNotifItem(notif), m_notif(notif) {}
    MoxTextNotif* notif() const { return m_notif; }

private:
    MoxTextNotif* m_notif;
};
