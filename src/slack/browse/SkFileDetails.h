#pragma once

// The properties of one Slack file (name, title, uploader, date, size, type
// and mode), a preview, and actions to open its page or copy its link; with
// the two small widgets it is made of: one user's line and one file's
// preview as widgets.

#include "core/SkCore.h"
#include "slack/session/SkMisc.h"

#include <QtWidgets/QWidget>

#include <initializer_list>
#include <memory>

class QAction;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedLayout;

namespace Sk {

class UserLineWidget : public QWidget {
public:
    explicit UserLineWidget(QWidget* parent = nullptr);
    ~UserLineWidget() override;

    SkWorld world() const;
    SkId user() const;
    void setWorldAndUser(SkWorld world, SkId user);
    void setWorld(SkWorld world);
    void setUser(SkId user);
    void clear();
    Qt::Alignment alignment() const;
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    struct Priv;
    std::unique_ptr<Priv> d;
};

class FileThumbWidget : public QWidget {
public:
    explicit FileThumbWidget(QWidget* parent = nullptr);
    ~FileThumbWidget() override;

    SkWorld world() const;
    void setWorld(SkWorld world);
    const FileInfo& file() const;
    void setFile(const FileInfo& file);
    void clear();
    Qt::Alignment alignment() const;
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    struct Priv;
    std::unique_ptr<Priv> d;
};

} // namespace Sk

namespace SkFileDetailsImpl {
// The Data Size text: empty for 0.
QString dataSizeText(quint32 bytes);
// The Mode text: empty for a mode without a name.
QString modeText(int mode);
// A row of tool buttons for these actions, text beside the icon, then a
// stretch.
QHBoxLayout* actionButtonsRow(QWidget* parent, std::initializer_list<QAction*> actions);
// The file's page as the browser may open it: a URL that parses strictly
// and that the program opens links of; empty otherwise.
QUrl openableUrl(const QString& text);
} // namespace SkFileDetailsImpl

class SkFileDetailsWidget : public QWidget {
public:
    explicit SkFileDetailsWidget(QWidget* parent = nullptr);
    ~SkFileDetailsWidget() override;

    // Nothing for the same world and an equal file.
    void setParams(SkWorld world, const Sk::FileInfo& file);
    SkWorld world() const;
    const Sk::FileInfo& fileInfo() const;

    QSize sizeHint() const override;

    // The parts, for tests and galleries.
    QAction* openAction() const;
    QAction* copyLinkAction() const;
    // File name, title, date, data size, file type, mode.
    QVector<QLineEdit*> fields() const;
    Sk::UserLineWidget* userLine() const;
    Sk::FileThumbWidget* preview() const;
    QLabel* noPreviewLabel() const;
    QStackedLayout* previewStack() const;

private:
    struct Priv;
    std::unique_ptr<Priv> d;
};
