/*
 * Fetches web images, decodes them on pool threads and hands the shared result to listeners and
 * display widgets. A listener registers in the waiting set and calls getImage, which answers from
 * the map or starts one fetch per key. The finished reply passes its body to startDecode, whose
 * pool task sends the decoded image back to the service's thread, where imageArrived stores it and
 * finishReceivingImage notifies the matching listeners. A failure at any stage ends in dropping
 * the key from inFlight, so that a later request can try again. The state all these steps share is
 * in Priv.
 */
#include "toolkit/MoxWebImages.h"

#include "core/EvLogCore.h"
#include "core/gui/MoxSettings.h"
#include "core/MoxInvoke.h"
#include "core/MoxRequestPool.h"
#include "toolkit/MoxImageFormats.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QMetaEnum>
#include <QtCore/QMutex>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>
#include <QtCore/QVarLengthArray>
#include <QtCore/QWaitCondition>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtNetwork/QNetworkReply>

MoxWebImages* g_webImages = nullptr;

namespace MoxWebImagesImpl {

struct Priv {
    // A key stays here from the start of its fetch until its image arrives or a step fails, so it
    // covers the decode as well as the download.
    QSet<RequestKey> inFlight;
    QSharedPointer<SharedImageWeakMap<RequestKey>> map = SharedImageWeakMap<RequestKey>::create();
    // Raw pointers, not owned. They stay valid because a listener takes itself out in its
    // destructor.
    QSet<MoxWebImageListener*> waiting;
    QBitmap loadingBitmap;
    qint64 maxBodyBytes = DefaultMaxBodyBytes;
    qint64 maxPixels = DefaultMaxPixels;
    // Decode tasks still running; the service waits for them when destroyed.
    QMutex tasksMutex;
    QWaitCondition tasksDone;
    // Guarded by tasksMutex, since pool threads count it down while the service's thread counts it
    // up and waits on it.
    int runningTasks = 0;
};

namespace {

// A free function has no class context of its own, so the translation context is named explicitly.
QString tr(const char* text)
{
    return QCoreApplication::translate("MoxWebImages", text);
}

void logImages(EvLog::Severity severity, const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Images, severity, text);
}

// Swaps the two 16-bit halves: 0x0000012C becomes 0x012C0000.
quint32 rotl16(quint32 v)
{
    return (v << 16) | (v >> 16);
}

bool fitsWithin(const QSize& s, const QSize& bound)
{
    return s.width() <= bound.width() && s.height() <= bound.height();
}

// The largest image the reader holds while it decodes `natural` into
// `scaled`. Qt's JPEG reader lets libjpeg shrink by 1/2, 1/4 or 1/8 while
// decoding (the largest of these that keeps the image at least as large as
// asked) and scales the rest; every other reader decodes the whole image first.
QSize readerWorkingSize(const QByteArray& format, const QSize& natural, const QSize& scaled)
{
    // Without a real reduction the reader has to hold the full image, so the natural size is the
    // answer.
    if (format != "jpeg" || scaled.isEmpty() || fitsWithin(natural, scaled))
        return natural;
    // The smaller of the two ratios decides, so that neither side falls below the requested size.
    // For 4000 by 3000 shown at 400 by 300 the ratio is 10, the denominator 8 and the result 500
    // by 375.
    const int ratio = qMin(natural.width() / scaled.width(), natural.height() / scaled.height());
    const int denom = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
    // Adding denom - 1 rounds the division up, so a partial block at the edge still counts as a
    // pixel.
    const QSize shrunk((natural.width() + denom - 1) / denom, (natural.height() + denom - 1) / denom);
    return shrunk.expandedTo(scaled);
}

// Draws a "GIF" badge in the top right corner. Coordinates are logical, so the device pixel ratio
// must be set on the image first. At a logical width of 100, r is 99 and the badge spans x from 69
// to 100.
void markGif(QImage& image)
{
    QPainter p(&image);
    const int r = qRound(image.width() / image.devicePixelRatio()) - 1;
    const int t = 0;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(r - 30, t, 31, 15), 3, 3);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawText(QRect(QPoint(r - 27, t + 3), QPoint(r - 3, t + 11)), Qt::AlignCenter, QStringLiteral("GIF"));
}

// Allows a new fetch of the key after a failure. It is also called from pool tasks, so the removal
// is handed to the service's thread, where inFlight is used. Waiting listeners get no signal but
// stay registered, and a later success for the same key still reaches them.
void forgetKey(MoxWebImages* service, const RequestKey& key)
{
    Utils::invokeOnThread(service, [service, key] { service->d->inFlight.remove(key); });
}

void imageArrived(MoxWebImages* service, const RequestKey& key, const QImage& image)
{
    Priv& p = *service->d;
    // The key leaves inFlight before listeners are told, so their slots see a finished request.
    p.inFlight.remove(key);
    // Pixmaps are made here: not every platform plug-in allows them elsewhere.
    QPixmap pixmap = QPixmap::fromImage(image);
    const qreal ratio = image.devicePixelRatio();
    pixmap.setDevicePixelRatio(ratio);
    // Back to logical pixels: a pixmap 200 wide at ratio 2 has a layout width of 100.
    const QSize layout(qRound(pixmap.width() / ratio), qRound(pixmap.height() / ratio));
    // The map holds images weakly, so this local reference keeps the new one alive until the
    // listeners have taken their copies.
    const SharedImage shared = p.map->insert(key, ImageCreationData{pixmap, layout});
    finishReceivingImage(service, key, shared);
}

void startDecode(MoxWebImages* service, const RequestKey& key, const QByteArray& body)
{
    Priv& p = *service->d;
    // The ratio and the pixel limit are read here and copied into the task, which then needs no
    // access to the application object or to changeable settings.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const qint64 maxPixels = p.maxPixels;
    {
        // Counted before the task is queued, so the destructor also waits for a task that has not
        // begun to run.
        QMutexLocker lock(&p.tasksMutex);
        ++p.runningTasks;
    }
    QThreadPool::globalInstance()->start([service, key, body, ratio, maxPixels] {
        const Decoded decoded = decodeImage(body, key.maxSize, ratio, maxPixels);
        if (decoded.image.isNull()) {
            logImages(EvLog::Info,
                tr("Failed to decode image received from URL: %1   Image reader error: %2   Data size: %3")
                    .arg(key.url.toString(), decoded.error, QString::number(body.size())));
            forgetKey(service, key);
        } else {
            const QImage image = decoded.image;
            Utils::invokeOnThread(service, [service, key, image] { imageArrived(service, key, image); });
        }
        // This must stay the task's last use of the service: once the count reaches zero and the
        // lock is released, the destructor may go on and free Priv.
        Priv& p = *service->d;
        QMutexLocker lock(&p.tasksMutex);
        if (--p.runningTasks == 0)
            p.tasksDone.wakeAll();
    });
}

void onReplyFinished(const QPointer<MoxWebImages>& guard, MoxPooledReply* pooled, const RequestKey& key,
    QNetworkReply* reply)
{
    // Scheduled before the guard is checked, so the pooled reply is freed even when the service
    // has gone in the meantime.
    pooled->deleteLater();
    MoxWebImages* service = guard.data();
    if (!service)
        return;
    const QString urlText = key.url.toString();
    const Priv& p = *service->d;
    const QByteArray body = pooled->takeBody();
    // The size is compared again with the current limit, because setFetchLimits may have changed
    // it since the request was made. This test comes before the network error, so an oversized
    // body is reported as such.
    if (pooled->bodyTooLarge() || body.size() > p.maxBodyBytes) {
        logImages(EvLog::Warn,
            tr("Refused web image larger than %1 bytes from URL %2").arg(QString::number(p.maxBodyBytes), urlText));
        forgetKey(service, key);
        return;
    }
    if (pooled->bodyFailed()) {
        logImages(EvLog::Warn, tr("Refused web image in an unreadable content coding from URL %1").arg(urlText));
        forgetKey(service, key);
        return;
    }
    if (!reply || reply->error() != QNetworkReply::NoError) {
        const char* name = reply ? QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error())
                                 : "NoReply";
        logImages(EvLog::Warn, tr("Image fetch error: %1 from URL %2").arg(QString::fromLatin1(name), urlText));
        forgetKey(service, key);
        return;
    }
    if (reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool())
        logImages(EvLog::Debug, tr("Loaded from cache on disk: %1").arg(urlText));
    else
        logImages(EvLog::Debug, tr("Finished image fetch from server: %1").arg(urlText));
    startDecode(service, key, body);
}

void fetchAndStorePixmapFromUrl(MoxWebImages* service, const RequestKey& key, const QList<QNetworkCookie>& cookies)
{
    if (!g_networkRequestPool) {
        // getImage has just inserted the key. Left there, it would block later requests for this
        // image.
        service->d->inFlight.remove(key);
        return;
    }
    MoxPooledReply* pooled = g_networkRequestPool->get(makeRequest(key.url, cookies), true, service->d->maxBodyBytes);
    logImages(EvLog::Debug, tr("Fetching (cacheable) web image at %1").arg(key.url.toString()));
    // The service may be destroyed while the request runs; the guard then reads null in
    // onReplyFinished.
    const QPointer<MoxWebImages> guard(service);
    // Cached requests finish on this (GUI) thread.
    QObject::connect(pooled, &MoxPooledReply::finished, pooled,
        [guard, pooled, key](QNetworkReply* reply) { onReplyFinished(guard, pooled, key, reply); });
}

}

// The width goes to the upper half and the height to the lower, so 300 by 200 and 200 by 300 hash
// differently.
uint qHash(const RequestKey& key, uint seed)
{
    return rotl16(::qHash(key.url)) ^ rotl16(quint32(key.maxSize.width())) ^ quint32(key.maxSize.height()) ^ seed;
}

SharedImage getImage(MoxWebImages* service, const RequestKey& key, const QList<QNetworkCookie>& cookies)
{
    Priv& p = *service->d;
    // Looked up before the low-bandwidth test, so images still held somewhere are shown in that
    // mode too.
    SharedImage image = p.map->get(key);
    if (!image.isNull())
        return image;
    if (g_preferences && g_preferences->low_bandwidth_mode)
        return SharedImage();
    // Cookies are not part of the key: a call that finds the key in flight joins that fetch, and
    // its own cookies go unused.
    if (!p.inFlight.contains(key)) {
        p.inFlight.insert(key);
        fetchAndStorePixmapFromUrl(service, key, cookies);
    }
    return SharedImage();
}

QNetworkRequest makeRequest(const QUrl& url, const QList<QNetworkCookie>& cookies)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QList<QNetworkCookie> sendable;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        const QString host = url.host().toLower();
        for (const QNetworkCookie& cookie : cookies) {
            QString domain = cookie.domain().toLower();
            // A leading dot is dropped, then the host must equal the domain or end with a dot and
            // the domain. With ".example.com", "files.example.com" matches and "myexample.com"
            // does not. Cookies without a domain are skipped.
            if (domain.startsWith(QLatin1Char('.')))
                domain.remove(0, 1);
            if (!domain.isEmpty() && (host == domain || host.endsWith(QLatin1Char('.') + domain)))
                sendable.append(cookie);
        }
    }
    if (!sendable.isEmpty()) {
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(sendable));
        // Replaces the wider redirect policy set above, now that the request carries cookies.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    }
    return request;
}

Decoded decodeImage(const QByteArray& body, const QSize& maxSize, qreal ratio, qint64 maxPixels)
{
    Decoded out;
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    if (!MoxImageFormats::isRaster(format)) {
        out.error = format.isEmpty()
            ? QStringLiteral("no known image format")
            : QStringLiteral("%1 is not a raster image format").arg(QString::fromLatin1(format));
        return out;
    }
    const bool isGif = format == "gif";
    const QSize natural = reader.size();
    // Multiplied in 64 bits, as the product of two int sides can exceed the int range.
    auto beyondBudget = [maxPixels](const QSize& s) { return qint64(s.width()) * qint64(s.height()) > maxPixels; };

    // A maximum size with a side below 1 means no limit, and the image's own size is used.
    const QSize target = maxSize.width() >= 1 && maxSize.height() >= 1 ? maxSize : natural;
    const QSize device(qRound(target.width() * ratio), qRound(target.height() * ratio));
    const bool hasDevice = target.isValid() && !device.isEmpty();
    QSize scaled = natural;
    if (natural.isValid() && hasDevice) {
        // At ratio 2, an image of 100 by 50 with a maximum of 80 by 80 fits the device size of 160
        // by 160 and is doubled to 200 by 100. That exceeds the device size, so the step after
        // reading brings it down to 160 by 80.
        if (fitsWithin(natural, device))
            scaled = ratio > 1.2 ? natural * 2 : natural; // small images keep about their on-screen size
        else
            scaled = natural.scaled(device, Qt::KeepAspectRatio);
        // Doubling can pass the budget, and a very long image can round to nothing: 5000 by 1
        // scaled into 100 by 100 gives 100 by 0. Both fall back to the natural size.
        if (beyondBudget(scaled) || scaled.isEmpty())
            scaled = natural;
    }
    if (natural.isValid() && beyondBudget(readerWorkingSize(format, natural, scaled))) {
        out.error = QStringLiteral("image of %1 by %2 pixels is beyond the decoding budget")
                        .arg(natural.width())
                        .arg(natural.height());
        return out;
    }
    if (scaled != natural)
        reader.setScaledSize(scaled);

    QImage image;
    if (!reader.read(&image)) {
        out.error = reader.errorString();
        return out;
    }
    // Catches images whose size the reader could not tell in advance, for which the earlier check
    // was skipped.
    if (beyondBudget(image.size())) {
        out.error = QStringLiteral("decoded image is beyond the decoding budget");
        return out;
    }
    if (hasDevice && !fitsWithin(image.size(), device))
        image = image.scaled(device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // QPainter cannot paint on an indexed image, and markGif is about to draw on this one.
    if (isGif && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    if (isGif)
        markGif(image);
    out.image = image;
    return out;
}

// Made on first use and then kept, with the ratio of that moment. The tile is 16 logical pixels
// square with two 8 by 8 squares on its diagonal, which repeats as a checkerboard.
const QBitmap& getLoadingBitmap(MoxWebImages* service)
{
    QBitmap& bitmap = service->d->loadingBitmap;
    if (bitmap.isNull()) {
        const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
        const int side = qRound(16 * ratio);
        bitmap = QBitmap(side, side);
        bitmap.setDevicePixelRatio(ratio);
        bitmap.clear();
        QPainter p(&bitmap);
        p.fillRect(QRect(QPoint(0, 0), QPoint(7, 7)), Qt::color1);
        p.fillRect(QRect(QPoint(8, 8), QPoint(15, 15)), Qt::color1);
    }
    return bitmap;
}

void finishReceivingImage(MoxWebImages* service, const RequestKey& key, const SharedImage& image)
{
    Priv& p = *service->d;
    // Matching listeners are collected and taken out of the set before any signal, because a slot
    // may call setParams or clear, or destroy a listener, and so change the set during the loop.
    // The QPointer turns null for a destroyed listener.
    QVarLengthArray<QPointer<MoxWebImageListener>, 16> found;
    for (auto it = p.waiting.begin(); it != p.waiting.end();) {
        MoxWebImageListener* listener = *it;
        if (listener->m_url == key.url && listener->m_maxSize == key.maxSize) {
            // Marks the listener as unregistered, so that its next setParams registers it again.
            listener->m_service.clear();
            found.append(listener);
            it = p.waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (const QPointer<MoxWebImageListener>& listener : found) {
        if (!listener)
            continue;
        listener->m_image = image;
        emit listener->imageUpdated();
    }
}

// Decode tasks already started keep the pixel limit they were given.
void setFetchLimits(MoxWebImages* service, qint64 maxBodyBytes, qint64 maxPixels)
{
    service->d->maxBodyBytes = maxBodyBytes;
    service->d->maxPixels = maxPixels;
}

int keysInFlight(MoxWebImages* service)
{
    return service->d->inFlight.size();
}

}

MoxWebImages::MoxWebImages(QObject* parent) : QObject(parent), d(new MoxWebImagesImpl::Priv)
{
}

// Blocks until the pool tasks have let go of the service. The wait releases the mutex so they can
// count down, and the loop rechecks the count after each wake-up. The lock ends with this body,
// before d is destroyed.
MoxWebImages::~MoxWebImages()
{
    QMutexLocker lock(&d->tasksMutex);
    while (d->runningTasks > 0)
        d->tasksDone.wait(&d->tasksMutex);
}

// ---- MoxWebImageListener ----------------------------------------------------

MoxWebImageListener::MoxWebImageListener(QObject* parent) : QObject(parent)
{
}

MoxWebImageListener::~MoxWebImageListener()
{
    unregister();
}

void MoxWebImageListener::setParams(const QUrl& url, const QSize& maxSize)
{
    setParams(url, maxSize, QList<QNetworkCookie>());
}

void MoxWebImageListener::setParams(const QUrl& url, const QSize& maxSize, const QList<QNetworkCookie>& cookies)
{
    // Repeating the same URL and size does nothing, even if the cookies differ or the earlier
    // fetch failed.
    if (maxSize == m_maxSize && url == m_url)
        return;
    if (maxSize.width() < 0 || maxSize.height() < 0) {
        clear();
        return;
    }
    m_url = url;
    m_maxSize = maxSize;
    // A listener that is already registered needs no new entry: finishReceivingImage compares its
    // current URL and size, so changing these is enough to redirect it.
    if (!m_service) {
        if (!g_webImages) {
            m_image.clear();
            return;
        }
        m_service = g_webImages;
        m_service->d->waiting.insert(this);
    }
    m_image = MoxWebImagesImpl::getImage(m_service, {url, maxSize}, cookies);
}

void MoxWebImageListener::clear()
{
    unregister();
    m_url.clear();
    // No accepted size is negative, so the next valid setParams always differs from this state and
    // is carried out.
    m_maxSize = QSize(-1, -1);
    m_image.clear();
}

void MoxWebImageListener::unregister()
{
    // Null when the service was destroyed first; its waiting set no longer exists then.
    if (m_service)
        m_service->d->waiting.remove(this);
    m_service.clear();
}

// ---- MoxWebImageDisplay -----------------------------------------------------

MoxWebImageDisplay::MoxWebImageDisplay(QWidget* parent) : QWidget(parent), m_listener(new MoxWebImageListener(this))
{
    // The size set in setParams is provisional; the arriving image's layout size replaces it.
    connect(m_listener, &MoxWebImageListener::imageUpdated, this, [this] {
        const SharedImage image = m_listener->image();
        if (!image.isNull())
            setFixedSize(image.layoutSize());
        update();
    });
}

MoxWebImageDisplay::~MoxWebImageDisplay() = default;

void MoxWebImageDisplay::setParams(const QUrl& url, const QSize& size, const QSize& maxSize)
{
    const bool fits = size.width() <= maxSize.width() && size.height() <= maxSize.height();
    // Shrinks to fit and keeps the proportions: 800 by 400 within 400 by 400 becomes 400 by 200.
    setFixedSize(fits ? size : size.scaled(maxSize, Qt::KeepAspectRatio));
    m_listener->setParams(url, maxSize);
    // An image found in the map brings no imageUpdated, so the repaint is requested here.
    update();
}

void MoxWebImageDisplay::clear()
{
    const bool hadImage = !m_listener->image().isNull();
    m_listener->clear();
    if (hadImage)
        update();
}

void MoxWebImageDisplay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const SharedImage image = m_listener->image();
    if (!image.isNull()) {
        const QSize layout = image.layoutSize();
        p.drawPixmap(QRect(0, 0, layout.width(), layout.height()), image.pixmap());
        return;
    }
    const QColor color = palette().color(palette().currentColorGroup(), QPalette::AlternateBase).lighter(110);
    // A bitmap brush paints its set bits in the colour and leaves the rest of the background
    // showing.
    if (g_webImages)
        p.fillRect(rect(), QBrush(color, MoxWebImagesImpl::getLoadingBitmap(g_webImages)));
    else
        p.fillRect(rect(), color);
}
