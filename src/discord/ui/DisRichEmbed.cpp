/*
 * Lays out one embed's author, title and description as plain text in a box, with at most one
 * picture below. setContent keeps a copy of the JSON and builds from it; a preference change
 * builds again from that copy, so font and picture settings apply at once, and clear() drops the
 * copy so that nothing comes back. Each build starts from an empty document and ends by fitting
 * the text height, which resizing and showing repeat.
 */
#include "discord/ui/DisRichEmbed.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisClientMisc.h"
#include "toolkit/MoxNoScrollTextEdit.h"
#include "toolkit/MoxWebImages.h"

#include <algorithm>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtWidgets/QVBoxLayout>

namespace {
constexpr int BoxWidth = 300;
// BoxWidth less a BoxMargin on both sides: 300 - 2 * 10.
constexpr int TextWidth = 280;
constexpr int BoxMargin = 10;
const QSize MaxImageSize(250, 150);

// The service's own caps on embed texts. Laying out more froze the window
// for seconds on pages of huge embeds; what is stored stays whole.
constexpr int MaxNameChars = 256; // author name, title
constexpr int MaxDescriptionChars = 4096;
// Shared by all texts of the embed. Author name, title and description can reach 256 + 256 + 4096
// = 4608, so the single limits cut first.
constexpr int MaxMessageChars = 6000;

// At most `limit` characters of `s`, the last of them an ellipsis when some
// were left out; a surrogate pair is never split.
QString clipped(const QString& s, int limit)
{
    if (s.size() <= limit)
        return s;
    if (limit <= 0)
        return QString();
    // One place goes to the ellipsis: with limit 5, "abcdefg" keeps 4 and becomes "abcd" plus the
    // ellipsis. If the fourth unit opens a surrogate pair it goes too, and the result has 4 units.
    int keep = limit - 1;
    if (keep > 0 && s.at(keep - 1).isHighSurrogate())
        --keep;
    return s.left(keep) + QChar(0x2026);
}
}

class DisRichEmbedPriv {
public:
    MoxNoScrollTextEdit* text = nullptr;
    MoxWebImageDisplay* image = nullptr;
    QUrl imageUrl;
    std::unique_ptr<QJsonObject> content;

    void fitTextHeight()
    {
        // A document that has not been given a width has -1 and would not wrap, giving too small a
        // height.
        if (text->document()->textWidth() <= 0)
            text->document()->setTextWidth(TextWidth);
        text->setFixedHeight(int(text->document()->size().height()));
    }

    // Embed text is other people's: it goes in as plain text, never as markup
    // (which could pull in local images).
    void appendParagraph(const QString& s, int weight)
    {
        QTextCursor cursor(text->document());
        cursor.movePosition(QTextCursor::End);
        // An empty document already has one block; inserting another would put a blank line on
        // top.
        if (!text->document()->isEmpty())
            cursor.insertBlock();
        QTextCharFormat format;
        format.setFontWeight(weight);
        cursor.setCharFormat(format);
        cursor.insertText(s, format);
    }
};

DisRichEmbed::DisRichEmbed(QWidget* parent) : QWidget(parent), d(new DisRichEmbedPriv)
{
    setFixedWidth(BoxWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(BoxMargin, BoxMargin, BoxMargin, BoxMargin);

    d->text = new MoxNoScrollTextEdit(this);
    d->text->document()->setDocumentMargin(0);
    d->text->setUndoRedoEnabled(false);
    d->text->setFrameShape(QFrame::NoFrame);
    d->text->setReadOnly(true);
    d->text->setContentsMargins(0, 0, 0, 0);
    d->text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    d->text->setFixedWidth(TextWidth);
    d->text->setFocusPolicy(Qt::NoFocus);
    d->text->setAutoFillBackground(false);
    d->text->viewport()->setAutoFillBackground(false);
    d->text->setStyleSheet(QString());
    QPalette pal = d->text->palette();
    // The rounded box is painted by the parent widget, so the text area must let it through.
    pal.setBrush(QPalette::Base, Qt::transparent);
    d->text->setPalette(pal);
    layout->addWidget(d->text);

    d->image = new MoxWebImageDisplay(this);
    d->image->hide();
    layout->addWidget(d->image, 0, Qt::AlignLeft);

    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &DisRichEmbed::preferencesChanged);
}

DisRichEmbed::~DisRichEmbed() = default;

void DisRichEmbed::setContent(const QJsonObject& object)
{
    d->content.reset(new QJsonObject(object));
    buildContent(*d->content);
}

void DisRichEmbed::clear()
{
    d->text->clear();
    d->imageUrl = QUrl();
    d->image->clear();
    d->image->hide();
    d->content.reset();
}

void DisRichEmbed::buildContent(const QJsonObject& object)
{
    d->text->clear();
    d->imageUrl = QUrl();
    d->image->clear();

    if (g_preferences)
        d->text->document()->setDefaultFont(g_preferences->message_buffer);

    // One embed is shown per message, so the message's budget is this one's.
    int budget = MaxMessageChars;
    const auto append = [this, &budget](const QJsonValue& value, int limit, int weight) {
        // A missing or non-string field adds no paragraph and costs no budget.
        if (!value.isString())
            return;
        const QString text = clipped(value.toString(), std::min(limit, budget));
        budget -= text.size();
        d->appendParagraph(text, weight);
    };
    const QJsonValue author = object.value(QLatin1String("author"));
    if (author.isObject())
        append(author.toObject().value(QLatin1String("name")), MaxNameChars, QFont::Bold);
    append(object.value(QLatin1String("title")), MaxNameChars, QFont::Bold);
    append(object.value(QLatin1String("description")), MaxDescriptionChars, QFont::Normal);
    // Only now are font and text final, and both decide the height.
    d->fitTextHeight();

    bool shown = false;
    if (g_preferences && g_preferences->show_images_in_chat) {
        // The thumbnail wins whenever it is an object; image is read only in its absence, not when
        // the thumbnail fails the checks below.
        QJsonValue picture = object.value(QLatin1String("thumbnail"));
        if (!picture.isObject())
            picture = object.value(QLatin1String("image"));
        if (picture.isObject()) {
            const QJsonObject o = picture.toObject();
            const QUrl url(o.value(QLatin1String("proxy_url")).toString());
            // A missing or non-numeric size becomes 0 and fails the check, so the picture is left
            // out.
            const int w = o.value(QLatin1String("width")).toInt(0);
            const int h = o.value(QLatin1String("height")).toInt(0);
            // Only the service's own hosts are fetched unasked.
            if (w > 0 && h > 0 && url.isValid() && DisClientImpl::isServiceImageUrl(url)) {
                d->imageUrl = url;
                d->image->setParams(url, QSize(w, h), MaxImageSize);
                shown = true;
            }
        }
    }
    // Also hides a picture left from the previous content.
    d->image->setVisible(shown);
}

bool DisRichEmbed::contentShouldBeDisplayedAccordingToPrefs(const QJsonObject& object)
{
    if (g_preferences && g_preferences->show_link_previews_in_chat)
        return true;
    // With previews off, only embeds of type rich remain, less those whose author link starts with
    // the social network prefix. A rich embed without an author link is shown, as the missing
    // values read as an empty object and no string.
    if (object.value(QLatin1String("type")).toString() != QLatin1String("rich"))
        return false;
    const QJsonValue url = object.value(QLatin1String("author")).toObject().value(QLatin1String("url"));
    if (url.isString() && url.toString().startsWith(DisClientConstants::socialNetworkPrefix))
        return false;
    return true;
}

MoxNoScrollTextEdit* DisRichEmbed::textEdit() const
{
    return d->text;
}
MoxWebImageDisplay* DisRichEmbed::imageDisplay() const
{
    return d->image;
}
QUrl DisRichEmbed::imageUrl() const
{
    return d->imageUrl;
}

void DisRichEmbed::preferencesChanged()
{
    // Null before the first setContent and after clear().
    if (d->content)
        buildContent(*d->content);
}

void DisRichEmbed::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Window));
    // Inset by 5: the 300 wide widget gets a box from 5 to 295, and the text, from 10 to 290,
    // keeps 5 inside it.
    p.drawRoundedRect(QRect(5, 5, width() - 10, height() - 10), 4, 4);
}

void DisRichEmbed::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    d->fitTextHeight();
}

void DisRichEmbed::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    d->fitTextHeight();
}
