/*
 * Resolves the maker's web and mail addresses and sends mails through a mailto link handed to the
 * desktop. MakerAddresses reads each address from the configuration file's contact section and
 * falls back to a default derived from the service's home page. It computes the home page first,
 * because the default support address uses its host and the privacy and donation defaults are
 * appended to it. Feedback goes from SendProgramFeedbackMail through SendFeedbackMail, which
 * composes the body with FeedbackMailBody and passes it to SendMail. SendMail percent-encodes
 * subject and body, and on failure shows a warning rather than returning an error.
 */
#include "feedback_register_unit.h"

#include "debug_unit.h"
#include "inifile_unit.h"
#include "messagebox_unit.h"
#include "os_api_unit.h"
#include "textutil_unit.h"
#include "uidialogs_unit.h"
#include "verocantine_glob_unit.h"
#include "webapi_unit.h"

#include <QUrl>

namespace {
std::string WithTrailingSlash(std::string url) {
    // A slash is added only when one is missing, so "x" becomes "x/" and "x/" stays as it is. An
    // empty URL stays empty.
    if (!url.empty() && url.back() != '/')
        url += '/';
    return url;
}

std::string ConfiguredValue(const TIniFile* ini, const std::string& key,
                            const std::string& defaultValue) {
    // A null ini, when no writable start path is known, gives the default for every key.
    if (!ini)
        return defaultValue;
    const std::string value = TrimSpaceAndControls(ini->ReadString(kMakerIniSection, key, ""));
    // A value of only blanks or control characters counts as empty and gives the default. A
    // configured value is returned trimmed.
    return value.empty() ? defaultValue : value;
}
} // namespace

std::string RMakerAddresses::VersionPage(const std::string& programVersion) const {
    // The version is cut at its first blank, so "2.1 beta" appends "2.1". Without a blank, find
    // gives npos and substr keeps the whole string.
    return HomePage + "Verocantine/version.html?" +
           programVersion.substr(0, programVersion.find(' '));
}

RMakerAddresses MakerAddresses() {
    std::unique_ptr<TIniFile> ini;
    // The configuration file is opened only when a writable start path is known. Otherwise every
    // address takes its default.
    if (!startpfad_write.empty())
        ini = std::make_unique<TIniFile>(ConfigurationFilePath());

    RMakerAddresses addresses;
    addresses.HomePage =
        WithTrailingSlash(ConfiguredValue(ini.get(), "HomePage", TWebAPI::ServiceHomePage()));
    // A home page with no parsable host, such as an empty one, would give an empty host.
    // "localhost" stands in so that the default support address still has a domain part.
    std::string host = QUrl(QString::fromStdString(addresses.HomePage)).host().toStdString();
    if (host.empty())
        host = "localhost";
    addresses.SupportMail = ConfiguredValue(ini.get(), "SupportMail", "support@" + host);
    addresses.PrivacyPage =
        ConfiguredValue(ini.get(), "PrivacyPage", addresses.HomePage + "datenschutz.html");
    addresses.DonationPage =
        ConfiguredValue(ini.get(), "DonationPage", addresses.HomePage + "spenden.html");
    return addresses;
}

std::string MailtoEncode(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // "&", "#" and "?" left raw would end the body (or the subject) early in the mail program
        if (byte <= 32 || c == '%' || c == '&' || c == '#' || c == '?') {
            // Each escaped byte becomes three characters built from its two nibbles: a blank (32 =
            // 0x20) gives "%20" and "&" (38 = 0x26) gives "%26". "%" itself is escaped so that the
            // mail program never reads text of the user's as an escape. Bytes of 128 and above,
            // such as UTF-8 sequences, pass through raw.
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::string MailtoLink(const std::string& address, const std::string& subject,
                       const std::string& body) {
    return "mailto:" + address + "?subject=" + MailtoEncode(subject) +
           "&body=" + MailtoEncode(body);
}

void SendMail(const std::string& address, const std::string& subject, const std::string& body) {
    Debug_Log("E-Mail versenden");
    // Subject and body may still hold raw non-ASCII bytes, so the link is parsed in tolerant mode.
    // An invalid link is reported with QUrl's own error text.
    const QUrl link(QString::fromStdString(MailtoLink(address, subject, body)), QUrl::TolerantMode);
    QString error;
    if (!link.isValid())
        error = link.errorString();
    else if (UiDialogs().OpenUrl(link, error))
        return;
    // Reached both for an invalid link and when the desktop refuses to open it. A successful open
    // returned above.
    ShowMessage(TMsgKind::Warning, TMsgButtons::Ok, error.toStdString());
}

std::string FeedbackMailBody(const std::string& product, const std::string& version,
                             const std::string& userid, int32_t ucount, int32_t days,
                             const std::string& report) {
    int major = 0;
    int minor = 0;
    std::string system;
    // Only the system text is used; major and minor are discarded. A failed query puts a fixed
    // note in its place.
    if (!GetOSVersion(major, minor, system))
        system = "GetOSVersion() failed";
    // The body starts with a placeholder line for the user's own text, then a separator of 42
    // dashes. Every line ends in CRLF.
    std::string body = "<Ihre Nachricht>\r\n\r\n" + std::string(42, '-') + "\r\n";
    body += "Betriebssystem: " + system + "\r\n";
    body += "Programmversion: " + product + " " + version + "\r\n";
    // The user tag joins the id, the start count and the days. For example, id "abc" with 5 starts
    // and 12 days gives "abc_U5_D12".
    body +=
        "User: " + userid + "_U" + std::to_string(ucount) + "_D" + std::to_string(days) + "\r\n";
    // A report of only blanks or control characters is left out. A report that is kept goes in
    // untrimmed.
    if (!TrimSpaceAndControls(report).empty())
        body += "\r\nReport:\r\n" + report;
    return body;
}

void SendFeedbackMail(const std::string& product, const std::string& version,
                      const std::string& userid, int32_t ucount, int32_t days,
                      const std::string& subject, const std::string& report) {
    SendMail(MakerAddresses().SupportMail, subject,
             FeedbackMailBody(product, version, userid, ucount, days, report));
}

void SendProgramFeedbackMail(const std::string& subject, const std::string& report) {
    // The days are the current day number minus the installation date.
    SendFeedbackMail(ProductName, ProgramVersion, userid, UCOUNT, DayNumber() - INSTDATUM, subject,
                     report);
}
