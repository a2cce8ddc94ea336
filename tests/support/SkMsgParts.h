#pragma once

// A message's blocks and attachments decoded from a JSON array, each element
// hashed by its own text as the session does.

#include "slack/session/SkBup.h"
#include "slack/session/SkMisc.h"

#include <QtCore/QVector>

template <typename T, typename Make>
QVector<T> skPartsOfJson(const QByteArray& json, Make make)
{
    const SkJs::Doc doc = SkJs::parseCopy(json);
    const SkJs::Arr arr = doc.root().toArr();
    QVector<T> out;
    for (size_t i = 0; i < arr.length(); ++i)
        out.append(make(arr.at(i).toObj(), SkJs::hashVal32(arr.at(i))));
    return out;
}

inline QVector<Sk::TopBup> skBupsOfJson(const QByteArray& json)
{
    return skPartsOfJson<Sk::TopBup>(json, &Sk::TopBup::ofJs);
}

inline QVector<Sk::AttachInfo> skAttachesOfJson(const QByteArray& json)
{
    return skPartsOfJson<Sk::AttachInfo>(json, &Sk::AttachInfo::makeFromJs);
}
