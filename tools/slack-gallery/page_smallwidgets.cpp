// The windows that answer a bot's elements, drawn in place:
// "datepicker": the date picker of a Block Kit "datepicker" whose initial
// date is 29 Feb 2024, in the short date format;
// "urlconfirm": the confirmation of a long https URL from a bot (Open URL
// enabled), beside a "javascript:" one that cannot be opened (Open URL
// disabled).

#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include "slack/session/SkJson.h"
#include "slack/ui/SkAppPopups.h"

#include <QtWidgets/QBoxLayout>

namespace page_smallwidgets {

const SkId C1 = SkId::literal("C1");

QWidget* datePickerPage(SkTestWorld* tw)
{
    const SkWorld world = tw->addFixtureWorld();
    const SkJs::Doc doc = SkJs::parseCopy(
        QByteArray(R"({"type":"actions","block_id":"b1","elements":[{"type":"datepicker","action_id":"day",)"
                   R"("initial_date":"2024-02-29"}]})"));
    const Sk::TopBup block = Sk::TopBup::ofJs(doc.rootObj(), 1);
    auto* picker = new Sk::DatePickerWidget(nullptr);
    picker->setParams(world, C1, SkId::literal("B1"), SkTs::fromSecsSinceEpoch(1700000000, 0), false, block,
        Sk::TopBupWags(block).wags().value(0).toDatePicker());
    picker->setMinimumWidth(260);
    return picker;
}

QWidget* urlConfirmPage(SkTestWorld*)
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    for (const char* url : {"https://deploys.example.com/releases/2024-02-29/notes?channel=general&highlight=installer",
             "javascript:alert(document.cookie)"}) {
        auto* dialog = new Sk::OpenUrlConfirmDialog(page);
        dialog->setWindowFlags(Qt::Widget);
        dialog->setUrl(QString::fromLatin1(url));
        dialog->setMinimumSize(320, 180);
        row->addWidget(dialog);
    }
    return page;
}

const GalleryPage datePicker(QStringLiteral("datepicker"), datePickerPage);
const GalleryPage urlConfirm(QStringLiteral("urlconfirm"), urlConfirmPage);

} // namespace page_smallwidgets
