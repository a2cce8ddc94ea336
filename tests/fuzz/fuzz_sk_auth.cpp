// libFuzzer target: the readers of Slack credentials. The first byte picks
// the page parser (1 sign-in page, 2 two-factor form, 3 messages page,
// 4 final URL and form encoding) for the rest of the input; any other first
// byte hands the whole input to the browser-capture reader.
#include "slack/model/SkAuthAcquirer.h"
#include "slack/model/SkManualAuth.h"

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;
    using namespace SkTokenAcquiererImpl;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const QString page = decodeBody(rest);
    switch (data[0]) {
    case 1:
        check(!parseCrumb(page).contains(QLatin1Char('"')));
        parseSignInHeader(page);
        break;
    case 2: {
        const FormFields fields = parseFormHiddenFields(page);
        const QByteArray body = encodeForm(fields);
        // Letters, digits, "-._~", "%", "=" and "&" only: no value can break the form.
        for (const char c : body)
            check(QByteArray("-._~%=&").contains(c) || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')
                || (c >= 'A' && c <= 'Z'));
        break;
    }
    case 3: {
        const PageCredentials c = parseMessagesPage(page);
        check(c.token.isEmpty() || page.contains(c.token));
        break;
    }
    case 4: {
        const QString workspace = workspaceOfFinalUrl(QUrl(page));
        check(workspace.isEmpty() || page.contains(workspace, Qt::CaseInsensitive));
        break;
    }
    default: {
        SkManualAuthImpl::ReadHarJsonOutput out;
        const SkManualAuthImpl::HarResult r =
            SkManualAuthImpl::tryReadHarBytes(QByteArray(reinterpret_cast<const char*>(data), int(size)), &out);
        check(r.code >= 0 && r.code <= 4);
        if (r.code == 0) {
            check(!out.token.isEmpty() && !out.userId.isNull() && !out.teamId.isNull());
            for (const QNetworkCookie& c : out.cookies)
                check(!c.name().contains(';') && !c.value().contains(';') && !c.value().contains('\n'));
        }
        check(SkManualAuthImpl::missingHarPartsDetailString(r.parts).count(QLatin1Char('\n')) == 6);
    }
    }
    return 0;
}
