#pragma once

#include "core/gui/SharedImage.h"

#include <memory>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QUrl>
#include <QtGui/QBitmap>
#include <QtGui/QImage>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkRequest>
#include <QtWidgets/QWidget>

class MoxWebImages;
class MoxWebImageListener;

namespace MoxWebImagesImpl {

struct RequestKey {
    QUrl url;
    QSize maxSize; // logical pixels

    bool operator==(const RequestKey& o) const { return url == o.url && maxSize == o.maxSize; }
    bool operator!=(const RequestKey& o) const { return !(*this == o); }
};

uint qHash(const RequestKey& key, uint seed = 0);

struct Priv;

// Answers at once from the weak map; otherwise starts a fetch (unless one is in
// flight or low-bandwidth mode is on) and returns a null image.
SharedImage getImage(MoxWebImages* service, const RequestKey& key, const QList<QNetworkCookie>& cookies);

// The request for one image. Cookies go only to an https URL on a host they
// belong to; a request that carries them follows redirects within its origin only.
QNetworkRequest makeRequest(const QUrl& url, const QList<QNetworkCookie>& cookies);

struct Decoded {
    QImage image; // null on failure; device pixel ratio set
    QString error;
};
// Decodes `body` for the logical size `maxSize` at the device pixel ratio
// `ratio`. Reads raster formats only. Refuses, before decoding, an image for
// which the reader would hold more than `maxPixels` pixels: a JPEG is shrunk
// while it is decoded, so a large photo shown small still fits. Safe on any
// thread.
Decoded decodeImage(const QByteArray& body, const QSize& maxSize, qreal ratio, qint64 maxPixels);

const QBitmap& getLoadingBitmap(MoxWebImages* service);

// Hands a new image to every waiting listener of `key` and emits their imageUpdated.
void finishReceivingImage(MoxWebImages* service, const RequestKey& key, const SharedImage& image);

// Limits on what one fetch may cost.
constexpr qint64 DefaultMaxBodyBytes = 32 * 1024 * 1024;
constexpr qint64 DefaultMaxPixels = 40 * 1000 * 1000;
void setFetchLimits(MoxWebImages* service, qint64 maxBodyBytes, qint64 maxPixels);
int keysInFlight(MoxWebImages* service);

}

// Downloads images linked from messages, decodes them off the GUI thread at
// the size they are shown, and shares them between every listener of the same
// URL and maximum size. One instance, g_webImages; GUI thread only.
class MoxWebImages : public QObject {
    Q_OBJECT
public:
    explicit MoxWebImages(QObject* parent = nullptr);
    // Waits for its own decode tasks still running.
    ~MoxWebImages() override;

    // The service's state, for the MoxWebImagesImpl functions.
    const std::unique_ptr<MoxWebImagesImpl::Priv> d;
};

extern MoxWebImages* g_webImages;

// Follows one web image for a widget. `imageUpdated` is emitted when the
// image arrives, never from setParams itself.
class MoxWebImageListener : public QObject {
    Q_OBJECT
public:
    explicit MoxWebImageListener(QObject* parent = nullptr);
    ~MoxWebImageListener() override;

    QUrl imageUrl() const { return m_url; }
    QSize maximumSize() const { return m_maxSize; }
    SharedImage image() const { return m_image; }

    void setParams(const QUrl& url, const QSize& maxSize);
    void setParams(const QUrl& url, const QSize& maxSize, const QList<QNetworkCookie>& cookies);
    void clear();

Q_SIGNALS:
    void imageUpdated();

private:
    friend void MoxWebImagesImpl::finishReceivingImage(MoxWebImages*, const MoxWebImagesImpl::RequestKey&,
        const SharedImage&);
    void unregister();

    QPointer<MoxWebImages> m_service;
    QUrl m_url;
    QSize m_maxSize{-1, -1};
    SharedImage m_image;
};

// A fixed-size widget showing one web image, with a checkerboard while it loads.
class MoxWebImageDisplay : public QWidget {
    Q_OBJECT
public:
    explicit MoxWebImageDisplay(QWidget* parent = nullptr);
    ~MoxWebImageDisplay() override;

    void setParams(const QUrl& url, const QSize& size, const QSize& maxSize);
    void clear();
    MoxWebImageListener* listener() const { return m_listener; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MoxWebImageListener* m_listener;
};
