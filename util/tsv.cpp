/*
 * Quotes a text cell only where its content needs it, and undoes that quoting on reading.
 */
#include "util/tsv.h"

std::string Tsv_cell(const std::string &text)
{
    if (text.find_first_of("\t\"\r\n") == std::string::npos) return text;
    std::string q = "\"";
    for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string Tsv_unquote(const std::string &cell)
{
    if (cell.size() < 2 || cell.front() != '"' || cell.back() != '"') return cell;
    std::string u;
    for (size_t k = 1; k + 1 < cell.size(); k++) {
        u += cell[k];
        // Keeps one quote of a doubled pair: "a""b" gives a"b.
        if (cell[k] == '"' && cell[k + 1] == '"') k++;
    }
    return u;
}
