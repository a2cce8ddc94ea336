#pragma once

// Signs in to a Slack workspace with its web sign-in: workspace, e-mail,
// password and, when the workspace asks, a two-factor code. It only collects
// credentials; the caller reads them after success() and closes the dialog.

#include "core/SkCore.h"

#include <QtCore/QList>
#include <QtNetwork/QNetworkCookie>
#include <QtWidgets/QDialog>

namespace SkSignInDialogImpl {
class Priv;
}

class SkSignInDialog : public QDialog {
    Q_OBJECT
public:
    explicit SkSignInDialog(QWidget* parent);
    ~SkSignInDialog() override;

    QString token() const;
    QList<QNetworkCookie> cookies() const;
    QString workspaceDomain() const;
    SkId userId() const;
    SkId teamId() const;
    QString prelimUserName() const;
    QString prelimTeamName() const;
    QString email() const;

    // Only while the workspace field is enabled (not during a request).
    void setInitialWorkspaceDomain(const QString& domain);
    void setInitialEmail(const QString& email);

    QSize sizeHint() const override;

Q_SIGNALS:
    void success();

private:
    friend class SkSignInDialogImpl::Priv;
    SkSignInDialogImpl::Priv* d;
};
