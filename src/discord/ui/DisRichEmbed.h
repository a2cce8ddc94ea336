#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <memory>

class MoxNoScrollTextEdit;
class MoxWebImageDisplay;
class DisRichEmbedPriv;

// The box under a message that shows its rich embed: author, title and
// description as text, then the thumbnail or the image.
class DisRichEmbed : public QWidget {
    Q_OBJECT
public:
    explicit DisRichEmbed(QWidget* parent = nullptr);
    ~DisRichEmbed() override;

    void setContent(const QJsonObject& object);
    void clear();
    void buildContent(const QJsonObject& object);

    // Whether the preferences let this embed be shown at all.
    static bool contentShouldBeDisplayedAccordingToPrefs(const QJsonObject& object);

    MoxNoScrollTextEdit* textEdit() const;
    MoxWebImageDisplay* imageDisplay() const;
    QUrl imageUrl() const;

public Q_SLOTS:
    void preferencesChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<DisRichEmbedPriv> d;
};
