/* ReportUtf8: text of the result files made fit for the report's JSON document, which holds
 * UTF-8 only: a byte that does not belong to a well-formed UTF-8 sequence (RFC 3629) is shown as
 * the four characters \xNN (upper-case hex), every other byte kept. */
#ifndef KORVEL_REPORT_REPORT_UTF8_H
#define KORVEL_REPORT_REPORT_UTF8_H

#include <string>

/* TRUE when text is well-formed UTF-8. */
int ReportUtf8_is_valid(const std::string &text);
/* text with each byte outside a well-formed sequence as \xNN; text itself when it is well-formed. */
std::string ReportUtf8_escape(const std::string &text);

#endif
