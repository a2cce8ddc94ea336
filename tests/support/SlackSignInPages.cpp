/*
 * Builds the sign-in pages as plain strings, which a test wraps with html() or replaces with
 * redirect() to make a response. Arguments are inserted as given, without escaping, so they must
 * already suit the markup or script around them.
 */
#include "SlackSignInPages.h"

namespace SlackSignInPages {

namespace {
// One input line per field, in list order; no fields give an empty string.
QByteArray hiddenInputs(const Fields& fields)
{
    QByteArray out;
    for (const auto& f : fields)
        out += "  <input type=\"hidden\" name=\"" + f.first + "\" value=\"" + f.second + "\">\n";
    return out;
}
} // namespace

LoopbackHttpServer::Response html(const QByteArray& body)
{
    return LoopbackHttpServer::bytes(body, "text/html; charset=utf-8");
}

LoopbackHttpServer::Response redirect(int status, const QByteArray& location)
{
    return LoopbackHttpServer::Response::withStatus(status).header("Location", location);
}

QByteArray signIn(const QByteArray& crumb, const QByteArray& teamName)
{
    QByteArray page = "<!DOCTYPE html>\n<html><body>\n<h1 id=\"signin_header\" class=\"inline_block\">Sign in to "
                      "<span class=\"break_word\">"
        + teamName + "</span></h1>\n";
    // Without a crumb the whole form is left out, email and password inputs included, and only the
    // header with the team name remains.
    if (!crumb.isEmpty()) {
        page += "<form action=\"/\" method=\"post\">\n  <input type=\"hidden\" name=\"signin\" value=\"1\">\n"
                "  <input type=\"hidden\" name=\"crumb\" value=\""
            + crumb
            + "\">\n"
              "  <input type=\"email\" name=\"email\">\n  <input type=\"password\" name=\"password\">\n</form>\n";
    }
    return page + "</body></html>\n";
}

QByteArray twoFactor(const Fields& inside, const Fields& outside)
{
    // The `outside` inputs follow the closing form tag, so they are on the page but not among the
    // form's fields.
    return "<!DOCTYPE html>\n<html><body>\n<form action=\"/\" method=\"post\">\n" + hiddenInputs(inside)
        + "  <input type=\"text\" name=\"2fa_code\">\n</form>\n" + hiddenInputs(outside) + "</body></html>\n";
}

QByteArray messages(const QByteArray& token, const QByteArray& userId, const QByteArray& teamId)
{
    // The script is a JavaScript literal, not JSON: api_token is a bare key with a single-quoted
    // value, while the two ids use double quotes.
    return "<!DOCTYPE html>\n<html><head><script>\nvar boot_data = {\n  api_token: '" + token + "',\n  \"user_id\": \""
        + userId + "\",\n  \"team_id\": \"" + teamId
        + "\",\n  version_ts: 1\n};\n</script></head><body></body></html>\n";
}

} // namespace SlackSignInPages
