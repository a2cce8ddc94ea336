#pragma once

// A Dread tree parsed from JSON text by the client's bridge, for tests that
// need the values a reply would hold.

#include "discord/client/Dread.h"
#include "discord/client/DreadJson.h"

#include <QtCore/QByteArray>

struct DreadJsonTree {
    Dread::Ctx ctx;
    QByteArray text;
    DreadJson::Result res;

    explicit DreadJsonTree(const QByteArray& json) : text(json)
    {
        text.detach();
        Dread::init(&ctx, 256);
        res = DreadJson::jsonToDread(&ctx, &text);
    }
    ~DreadJsonTree() { Dread::destroy(&ctx); }
    DreadJsonTree(const DreadJsonTree&) = delete;
    DreadJsonTree& operator=(const DreadJsonTree&) = delete;
};
