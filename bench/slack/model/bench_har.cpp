// Importing a large browser capture whose client.boot entry comes last,
// against one bare in-place RapidJSON parse of the same bytes. Each
// iteration works on a fresh copy of the capture.
// Goals: the import costs at most 1.3x the bare parse; its peak memory
// (the file's bytes included) is at most 2.5x the file size.
// MOX_BENCH_HAR_MB sets the capture's size in MB (100 by default).
#include "bench_main.h"

#include "slack/model/SkManualAuth.h"
#include "slack/session/SkJson.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryFile>

#include <cstdio>

namespace bench_har {
namespace {

namespace {

// An unset, non-numeric, zero or negative value gives 100.
int captureMb()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_HAR_MB", &ok);
    return ok && n > 0 ? n : 100;
}

// Writes one complete entry object into the array the caller has open. Each startObj or startArr
// needs its matching end here, or the entries that follow would nest inside this one.
void writeEntry(SkJs::Builder& b, const QByteArray& url, const QByteArray& postText, const QByteArray& responseText,
    bool cookies)
{
    b.startObj();
    b.key("startedDateTime");
    b.write_cstring("2026-01-01T00:00:00.000Z");
    b.key("request");
    b.startObj();
    b.key("method");
    b.write_cstring("POST");
    b.key("url");
    b.write_QByteArray(url);
    b.key("headers");
    b.startArr();
    b.endArr();
    b.key("cookies");
    b.startArr();
    if (cookies) {
        for (const char* name : {"d", "d-s", "lc"}) {
            b.startObj();
            b.key("name");
            b.write_cstring(name);
            b.key("value");
            b.write_cstring("xoxd-FAKE%2Fsecret%3D%3D");
            b.endObj();
        }
    }
    b.endArr();
    b.key("postData");
    b.startObj();
    b.key("mimeType");
    b.write_cstring("multipart/form-data; boundary=x");
    b.key("text");
    b.write_QByteArray(postText);
    b.endObj();
    b.endObj();
    b.key("response");
    b.startObj();
    b.key("status");
    b.write_int(200);
    b.key("content");
    b.startObj();
    b.key("mimeType");
    b.write_cstring("application/json");
    b.key("text");
    b.write_QByteArray(responseText);
    b.endObj();
    b.endObj();
    b.endObj();
}

// 2,000 entries of other API calls with large JSON bodies, then the boot call.
QByteArray syntheticCapture(qint64 bytes)
{
    const int entries = 2000;
    QByteArray body = "{\"ok\":true,\"messages\":[";
    // For 100 MB this is 50,000 bytes an entry. The body is filled to 85% of that, about 42,500
    // bytes; the rest leaves room for the other fields and for the backslashes that escape the
    // body's quotes once it is written as a JSON string.
    const qint64 perEntry = bytes / entries;
    while (body.size() < perEntry * 85 / 100)
        body +=
            "{\"type\":\"message\",\"user\":\"U012AB3CD\",\"text\":\"Some words of a message, caf\xc3\xa9\",\"ts\":\"1700000000.000100\"},";
    // Drops the comma after the last message. The loop has run at least once, because the smallest
    // capture, 1 MB, asks for 425 bytes and the opening text has 23.
    body.chop(1);
    body += "]}";
    SkJs::Builder b;
    b.startObj();
    b.key("log");
    b.startObj();
    b.key("version");
    b.write_cstring("1.2");
    b.key("entries");
    b.startArr();
    for (int i = 0; i < entries; ++i)
        writeEntry(b, "https://acme.slack.com/api/conversations.history?_x_id=" + QByteArray::number(i), "x", body,
            true);
    // The string xoxc-FAKE occurs only in this last entry's form text, so an import that returns
    // it has read the capture to the end. The "--x" lines match the boundary that writeEntry
    // declares.
    writeEntry(b, "https://acme.slack.com/api/client.boot?_x_id=boot",
        "--x\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nxoxc-FAKE\r\n--x--\r\n",
        R"({"ok":true,"self":{"id":"U012AB3CD","name":"alice"},)"
        R"("team":{"id":"T012AB3CD","name":"Acme","domain":"acme"}})",
        true);
    b.endArr();
    b.endObj();
    b.endObj();
    return b.toQByteArray();
}

const QByteArray& capture()
{
    // Built on the first call and shared by both benchmarks and the goal report. The size is
    // widened to 64 bits before the multiplication, so that thousands of MB do not overflow an
    // int.
    static const QByteArray text = syntheticCapture(qint64(captureMb()) * 1000 * 1000);
    return text;
}

// Times run(buffer) on a private copy each iteration. run takes the buffer by value and returns
// false on failure, which ends the benchmark with an error. The buffer is freed inside the timed
// part for both benchmarks alike.
template <class Run>
void runFresh(benchmark::State& state, Run run)
{
    const QByteArray& text = capture();
    for (auto _ : state) {
        state.PauseTiming();
        // This constructor copies the bytes. Copying the QByteArray itself would only share them,
        // and the copy would then be made inside the timing, at the first write access.
        QByteArray buffer(text.constData(), text.size());
        state.ResumeTiming();
        if (!run(std::move(buffer))) {
            state.SkipWithError("the capture did not read");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

void BM_RapidJsonInsitu(benchmark::State& state)
{
    runFresh(state, [](QByteArray buffer) {
        rapidjson::Document doc;
        // The in-place parse decodes strings over the buffer and leaves the document pointing into
        // it, so the buffer must outlive doc, as the parameter does. The iterative flag keeps
        // nesting depth off the call stack.
        doc.ParseInsitu<rapidjson::kParseIterativeFlag>(buffer.data());
        benchmark::DoNotOptimize(doc);
        return !doc.HasParseError();
    });
}

void BM_HarImport(benchmark::State& state)
{
    runFresh(state, [](QByteArray buffer) {
        SkManualAuthImpl::ReadHarJsonOutput out;
        // Code 0 alone is not enough: the token shows that the boot entry was found too.
        return SkManualAuthImpl::tryReadHarBytes(std::move(buffer), &out).code == 0 && out.token == "xoxc-FAKE";
    });
}

BENCHMARK(BM_RapidJsonInsitu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HarImport)->Unit(benchmark::kMillisecond);

// Returns the number after field in /proc/self/status, in kB, or -1 if the file or the field is
// missing. field includes the colon: for "VmRSS:   1234 kB" the rest is trimmed to "1234 kB",
// split at the space and read as 1234.
qint64 statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The peak resident growth of reading the capture from a file and importing
// it, in bytes; -1 when the kernel cannot reset the peak.
qint64 importPeakBytes(const QString& path)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs makes Linux reset the peak resident size to the current one.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    // QFile buffers the write, so closing is what hands the byte to the kernel. The baseline has
    // to be read after that.
    clear.close();
    const qint64 base = statusKb("VmRSS:");
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        SkManualAuthImpl::ReadHarJsonOutput out;
        // The file's bytes are read straight into the argument, so they count towards the peak.
        if (SkManualAuthImpl::tryReadHarBytes(f.readAll(), &out).code != 0)
            return -1;
    }
    // The high-water mark survives the frees at the end of the block above. A rise from 100,000 kB
    // to 340,000 kB gives 245,760,000 bytes, about 2.46 times a 100 MB file.
    return (statusKb("VmHWM:") - base) * 1024;
}

void printGoals(const MoxBenchReporter& r)
{
    const double bare = r.medianRealTime("BM_RapidJsonInsitu");
    const double import = r.medianRealTime("BM_HarImport");
    if (bare <= 0 || import <= 0)
        return;
    std::printf("capture: %d bytes\n", capture().size());
    std::printf("the import costs %.2fx the bare in-place parse (goal: at most 1.3x)\n", import / bare);
    QTemporaryFile file;
    // importPeakBytes opens the file again by its path, so the data must be flushed first. The
    // capture in memory already exists by then and belongs to the baseline, not to the growth.
    if (!file.open() || file.write(capture()) != capture().size() || !file.flush())
        return;
    const qint64 peak = importPeakBytes(file.fileName());
    if (peak >= 0)
        std::printf("peak memory of the import: %.2fx the file size (goal: at most 2.5x)\n",
            double(peak) / capture().size());
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_har
