#pragma once

#include <cstdint>
#include <string>

// Mail to the support and the maker's web addresses.

// The maker's addresses. They are configuration: the section "KONTAKT" of the configuration file
// (keys HomePage, SupportMail, PrivacyPage, DonationPage); a missing or empty key gives a default
// below the community service the program talks to (its home page, "datenschutz.html",
// "spenden.html", and "support@" + the service's host).
struct RMakerAddresses {
    std::string HomePage; // ends with "/"
    std::string SupportMail;
    std::string PrivacyPage;
    std::string DonationPage;
    // The page that tells whether a newer version exists: the home page's
    // "Verocantine/version.html?" followed by the version up to its first blank.
    std::string VersionPage(const std::string& programVersion) const;
};
inline const std::string kMakerIniSection = "KONTAKT";
RMakerAddresses MakerAddresses();

// A subject or body as it goes into a mailto link: every byte up to and including the blank, "%",
// and the link's own delimiters "&", "#" and "?" become "%" and two upper-case hexadecimal digits;
// everything else stays.
std::string MailtoEncode(const std::string& text);
// The link "mailto:<address>?subject=<subject>&body=<body>" with subject and body encoded.
std::string MailtoLink(const std::string& address, const std::string& subject,
                       const std::string& body);

// Hands the mail to the desktop's mail program; a failure shows a warning with the reason.
void SendMail(const std::string& address, const std::string& subject, const std::string& body);

// The feedback body: a placeholder for the user's message, then the system, the program version,
// the user tag and, when the trimmed report is not empty, the report.
std::string FeedbackMailBody(const std::string& product, const std::string& version,
                             const std::string& userid, int32_t ucount, int32_t days,
                             const std::string& report);
// A mail with that body to the support address.
void SendFeedbackMail(const std::string& product, const std::string& version,
                      const std::string& userid, int32_t ucount, int32_t days,
                      const std::string& subject, const std::string& report);
// The same with this program's values (product, version, userid, starts, days since installation).
void SendProgramFeedbackMail(const std::string& subject, const std::string& report);
