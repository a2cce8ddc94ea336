// The audit log's entries table on 100 entries with 200 changes each (long
// lists in every value): a model reset plus the first paint, beside a plain
// QStandardItemModel filled with the same display strings.
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/client/DreadJson.h"
#include "discord/guild/DisGuildAuditLog.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTableView>

#include "bench_main.h"

namespace bench_guildauditlog {
namespace {

namespace {

// Measures replacing the contents of the audit log table and painting it, against clearing and
// refilling a standard item model that holds the same strings. Setup comes first: it generates one
// JSON text, parses it into two data objects, loads one into the table and reads the table cell by
// cell to get the plain side's strings. Both benchmarks reach this state through g_setup and
// return early if it is not ready. The reporter divides their medians at the end, so a ratio
// appears only when both have a result.
constexpr int EntryCount = 100;
constexpr int ChangesPerEntry = 200;
constexpr int ListLength = 50;
const QSize ViewSize(800, 600);

// The list text is built once and pasted in as both values of every change. It is 401 bytes long
// (50 numbers of 7 digits, 49 commas, 2 brackets), so 100 entries with 200 changes of 2 values
// carry about 16 MB of lists.
QByteArray auditJson()
{
    QByteArray list = "[";
    for (int i = 0; i < ListLength; ++i)
        list += (i ? "," : "") + QByteArray::number(1000000 + i);
    list += "]";
    QByteArray out = R"({"audit_log_entries": [)";
    for (int e = 0; e < EntryCount; ++e) {
        out += e ? "," : "";
        // Both ids wrap at 20 to stay among the users that Setup stores: entry 18 names user 9018
        // and target 9001.
        out += R"({"id": ")" + QByteArray::number(700000000000000000ll + e) + R"(", "user_id": ")"
            + QByteArray::number(9000 + e % 20) + R"(", "target_id": ")" + QByteArray::number(9000 + (e + 3) % 20)
            + R"(", "action_type": )" + QByteArray(e % 2 ? "24" : "22") + R"(, "changes": [)";
        for (int c = 0; c < ChangesPerEntry; ++c) {
            out += c ? "," : "";
            out += R"({"key": "k)" + QByteArray::number(c) + R"(", "old_value": )" + list + R"(, "new_value": )" + list
                + "}";
        }
        out += "]}";
    }
    return out + "]}";
}

// Gives a null pointer when parsing or reading the entries fails, which Setup checks for. The
// text, the context and the entries sit in one shared object and so live equally long.
DisGuildAuditLogTableModel::Data parse(const QByteArray& json)
{
    QSharedPointer<DisAuditLog::AuditLogFetchData> data(new DisAuditLog::AuditLogFetchData(1 << 20));
    data->json = json;
    // The assignment only shares the caller's bytes. Detaching gives this object its own buffer
    // before the parser gets a mutable pointer to it.
    data->json.detach();
    const DreadJson::Result r = DreadJson::jsonToDread(&data->ctx, &data->json);
    if (r.failed || !DisAuditLog::readEntries(&data->ctx, r.root, &data->entries))
        return {};
    return data;
}

// Members are destroyed in reverse order, so each view goes before its model and the environment
// goes last.
struct Setup {
    DisTestEnv env;
    DisGuildAuditLogTableModel::Data data[2];
    std::unique_ptr<DisGuildAuditLogTableModel> model;
    std::unique_ptr<QTableView> view;
    QVector<QStringList> texts;
    std::unique_ptr<QStandardItemModel> plainModel;
    std::unique_ptr<QTableView> plainView;
    bool ok = false;

    Setup()
    {
        MoxGuiIcons::initGlobalData();
        if (!env.start())
            return;
        {
            DisStoreFixture store(g_disClient->dbPath());
            for (int u = 0; u < 20; ++u)
                store.addUser(FlakeId(9000 + quint64(u)), QStringLiteral("user%1").arg(u));
        }
        const QByteArray json = auditJson();
        data[0] = parse(json);
        data[1] = parse(json);
        if (!data[0] || !data[1] || data[0]->entries.size() != EntryCount)
            return;
        model = std::make_unique<DisGuildAuditLogTableModel>(nullptr);
        model->loadFetchedData(data[0]);
        view = std::make_unique<QTableView>();
        view->setModel(model.get());
        view->resize(ViewSize);
        view->show();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < model->columnCount(); ++c) {
                const QVariant v = model->data(model->index(r, c));
                // A standard view shows date-times in the locale's short format, while
                // QVariant::toString() would give ISO text, so these cells are converted the way
                // the view draws them.
                row << (v.type() == QVariant::DateTime ? QLocale().toString(v.toDateTime(), QLocale::ShortFormat)
                                                       : v.toString());
            }
            texts.append(row);
        }
        plainModel = std::make_unique<QStandardItemModel>();
        plainView = std::make_unique<QTableView>();
        plainView->setModel(plainModel.get());
        plainView->resize(ViewSize);
        plainView->show();
        QCoreApplication::processEvents();
        ok = texts.size() == EntryCount && !texts[0][1].isEmpty();
    }
};

Setup* g_setup = nullptr;

bool ready(benchmark::State& state)
{
    return benchSetupReady(g_setup, state, "setting up the audit log failed");
}

void BM_AuditResetAndPaint(benchmark::State& state)
{
    if (!ready(state))
        return;
    int flip = 0;
    for (auto _ : state) {
        // Gives 1, 0, 1 and so on, so successive iterations of a run load different objects.
        flip ^= 1;
        g_setup->model->loadFetchedData(g_setup->data[flip]);
        // repaint() paints before it returns. update() would only queue the paint for an event
        // loop that does not run here, leaving it out of the time.
        g_setup->view->viewport()->repaint();
    }
}
BENCHMARK(BM_AuditResetAndPaint)->Unit(benchmark::kMillisecond);

void BM_PlainResetAndPaint(benchmark::State& state)
{
    if (!ready(state))
        return;
    QStandardItemModel* m = g_setup->plainModel.get();
    for (auto _ : state) {
        // Deletes the items of the previous iteration, which the model owns since appendRow(), so
        // their destruction is part of the measured cost. It drops the columns too, hence the new
        // column count.
        m->clear();
        m->setColumnCount(4);
        for (const QStringList& row : qAsConst(g_setup->texts)) {
            QList<QStandardItem*> items;
            for (const QString& text : row)
                items << new QStandardItem(text);
            m->appendRow(items);
        }
        g_setup->plainView->viewport()->repaint();
    }
}
BENCHMARK(BM_PlainResetAndPaint)->Unit(benchmark::kMillisecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double audit = medianRealTime("BM_AuditResetAndPaint");
        const double plain = medianRealTime("BM_PlainResetAndPaint");
        if (audit <= 0 || plain <= 0)
            return;
        std::printf("audit log reset and first paint costs %.2fx a plain model's (goal: at most 2x)\n", audit / plain);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup,
        [] { MoxGuiIcons::deinitGlobalData(); });
}

} // namespace
} // namespace bench_guildauditlog
