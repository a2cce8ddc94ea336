#pragma once

// A running Slack session worker with no socket on one temporary session
// database, made once and kept for the whole fuzzing run.

#include "slack/session/SkSchema.h"
#include "slack/session/SkWsWorker.h"

#include <cstdlib>
#include <QtCore/QTemporaryDir>

struct SkFuzzWorker {
    QTemporaryDir dir;
    SkWsWorker worker{nullptr};
    SkFuzzWorker()
    {
        const Sk::DbFileRef file = Sk::initDbFileWithSchema(dir.filePath(QStringLiteral("fuzz.moxdb")),
            Sk::slackSchema);
        if (file.isNull())
            std::abort();
        worker.runWithoutSocket(file, SkId::literal("U1"), SkId::literal("T1"));
    }
};
