#include "text_columns.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velorin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool equals_ignoring_case(const char *begin, const char *end, const char *word) {
    const std::size_t length = std::strlen(word);
    if (static_cast<std::size_t>(end - begin) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(begin[i])) != word[i])
            return false;
    return true;
}

bool is_placeholder(const char *begin, const char *end) {
    static const char *const words[] = {"na", "n/a", "#n/a", "#na", "null", "none", "<na>", "-", "nan", "-nan"};
    for (const char *word : words)
        if (equals_ignoring_case(begin, end, word))
            return true;
    return false;
}

bool parse_double(const char *first, const char *last, double &value) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    const auto [stop, error] = std::from_chars(first, last, value);
    return error == std::errc() && stop == last;
#else
    // Toolchains without floating-point from_chars: strtod reads the C
    // locale's point. It needs a terminated copy.
    const std::string copy(first, last);
    if (copy.empty() || std::isspace(static_cast<unsigned char>(copy[0])))
        return false;
    char *stop = nullptr;
    value = std::strtod(copy.c_str(), &stop);
    return stop == copy.c_str() + copy.size();
#endif
}

// The number in [begin, end), correctly rounded; false when the cell holds
// anything else.
bool to_number(const char *begin, const char *end, char decimal, double &value) {
    if (begin < end && *begin == '+') {
        ++begin;
        // "+-3" and "++3" are no numbers a table writes (pandas refuses them).
        if (begin < end && (*begin == '-' || *begin == '+'))
            return false;
    }
    if (begin == end)
        return false;
    if (decimal == '.')
        return parse_double(begin, end, value);
    // A decimal comma becomes a point in a short copy; a point there is not
    // this file's number.
    char buffer[128];
    const std::size_t length = static_cast<std::size_t>(end - begin);
    if (length > sizeof(buffer))
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = begin[i];
        if (c == '.')
            return false;
        buffer[i] = c == decimal ? '.' : c;
    }
    return parse_double(buffer, buffer + length, value);
}

// Bounds of cell `column` of the line [begin, end), unquoted and trimmed;
// false when the line has fewer cells.
bool find_cell(const char *begin, const char *end, char separator, std::size_t column, const char *&cell_begin,
               const char *&cell_end, std::string &unquoted) {
    const char *p = begin;
    if (separator == 0)
        while (p < end && is_blank(*p))
            ++p;
    for (std::size_t index = 0;; ++index) {
        while (p < end && *p == ' ' && separator != ' ')
            ++p;
        const char *start = p;
        bool quoted = false;
        if (p < end && *p == '"') {
            quoted = true;
            unquoted.clear();
            ++p;
            while (p < end) {
                if (*p == '"') {
                    if (p + 1 < end && p[1] == '"') {
                        unquoted.push_back('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                unquoted.push_back(*p++);
            }
        }
        // The rest of the cell, up to the separator; after a closing quote it
        // still belongs to the cell ("1"999 is 1999, as pandas reads it).
        while (p < end && (separator == 0 ? !is_blank(*p) : *p != separator)) {
            if (quoted)
                unquoted.push_back(*p);
            ++p;
        }
        if (index == column) {
            if (quoted) {
                cell_begin = unquoted.data();
                cell_end = unquoted.data() + unquoted.size();
            } else {
                cell_begin = start;
                cell_end = p;
            }
            while (cell_end > cell_begin && is_blank(cell_end[-1]))
                --cell_end;
            while (cell_begin < cell_end && is_blank(*cell_begin))
                ++cell_begin;
            return true;
        }
        if (p >= end)
            return false;
        if (separator == 0) {
            while (p < end && is_blank(*p))
                ++p;
            if (p >= end)
                return false;
        } else {
            ++p;
        }
    }
}

// One field of a fixed-width time format: a number of `width` digits, or a
// literal character.
struct TimeField {
    char directive;  // 'Y', 'y', 'm', 'd', 'H', 'M', 'S', or 0 for a literal
    std::size_t offset, width;
    char literal;
};

std::vector<TimeField> time_layout(const char *format) {
    std::vector<TimeField> fields;
    std::size_t offset = 0;
    for (const char *p = format; *p; ++p) {
        if (*p == '%') {
            const char d = p[1];
            std::size_t width = 0;
            switch (d) {
            case 'Y': width = 4; break;
            case 'y': case 'm': case 'd': case 'H': case 'M': case 'S': width = 2; break;
            default: throw std::invalid_argument(std::string("a time format of fixed width takes %Y %y %m %d %H %M %S, not %") + (d ? d : ' '));
            }
            for (const TimeField &earlier : fields)
                if (earlier.directive == d || (earlier.directive == 'Y' && d == 'y') ||
                    (earlier.directive == 'y' && d == 'Y'))
                    throw std::invalid_argument(std::string("a time format names each field once, but %") + d +
                                                " comes again");
            fields.push_back({d, offset, width, 0});
            offset += width;
            ++p;
        } else {
            if (static_cast<unsigned char>(*p) > 127)
                throw std::invalid_argument("a time format of fixed width takes ASCII characters only");
            fields.push_back({0, offset, 1, *p});
            offset += 1;
        }
    }
    return fields;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

bool leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool to_time(const char *begin, const char *end, const std::vector<TimeField> &layout, std::size_t width,
             std::int64_t &seconds) {
    if (static_cast<std::size_t>(end - begin) != width)
        return false;
    std::int64_t year = -1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    for (const TimeField &field : layout) {
        const char *p = begin + field.offset;
        if (!field.directive) {
            if (*p != field.literal)
                return false;
            continue;
        }
        std::int64_t number = 0;
        for (std::size_t t = 0; t < field.width; ++t) {
            if (p[t] < '0' || p[t] > '9')
                return false;
            number = number * 10 + (p[t] - '0');
        }
        switch (field.directive) {
        case 'Y': year = number; break;
        case 'y': year = number < 69 ? 2000 + number : 1900 + number; break;
        case 'm': month = number; break;
        case 'd': day = number; break;
        case 'H': hour = number; break;
        case 'M': minute = number; break;
        default: second = number; break;
        }
    }
    static const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    if (day > days_in[month - 1] + (month == 2 && leap_year(year) ? 1 : 0))
        return false;
    seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

// Calls read(cell_begin, cell_end) for the cell of `column` on every line of
// the text (an empty range where the line has no such cell) until it returns
// false; returns the index of that line and the bytes to name, or -1.
template <typename Read>
std::int64_t for_each_cell(const char *text, std::size_t size, char separator, std::size_t column, Read read,
                           std::size_t &bad_begin, std::size_t &bad_end) {
    std::string unquoted;
    const char *line = text, *const stop = text + size;
    for (std::int64_t index = 0; line < stop; ++index) {
        const char *newline = static_cast<const char *>(std::memchr(line, '\n', static_cast<std::size_t>(stop - line)));
        const char *end = newline ? newline : stop;
        const char *content_end = end > line && end[-1] == '\r' ? end - 1 : end;
        const char *cell_begin = content_end, *cell_end = content_end;
        if (!find_cell(line, content_end, separator, column, cell_begin, cell_end, unquoted))
            cell_begin = cell_end = content_end;
        if (!read(cell_begin, cell_end)) {
            // A quoted cell was unquoted into a copy: name the whole line then.
            const bool inside = cell_begin >= text && cell_end <= stop;
            bad_begin = static_cast<std::size_t>((inside ? cell_begin : line) - text);
            bad_end = static_cast<std::size_t>((inside ? cell_end : content_end) - text);
            return index;
        }
        line = newline ? newline + 1 : stop;
    }
    return -1;
}

std::size_t line_count(const char *text, std::size_t size) {
    return static_cast<std::size_t>(std::count(text, text + size, '\n')) + 1;
}

}  // namespace

ColumnTimes parse_time_column(const char *text, std::size_t size, char separator, std::size_t column,
                              const char *format) {
    const std::vector<TimeField> layout = time_layout(format);
    const std::size_t width = layout.empty() ? 0 : layout.back().offset + layout.back().width;
    ColumnTimes result;
    result.seconds.reserve(line_count(text, size));
    result.bad_line = for_each_cell(
        text, size, separator, column,
        [&](const char *begin, const char *end) {
            std::int64_t seconds = std::numeric_limits<std::int64_t>::min();  // NaT: an empty cell
            if (begin < end && !to_time(begin, end, layout, width, seconds))
                return false;
            result.seconds.push_back(seconds);
            return true;
        },
        result.bad_begin, result.bad_end);
    return result;
}

ColumnNumbers parse_number_column(const char *text, std::size_t size, char separator, std::size_t column,
                                  char decimal) {
    ColumnNumbers result;
    result.values.reserve(line_count(text, size));
    result.bad_line = for_each_cell(
        text, size, separator, column,
        [&](const char *begin, const char *end) {
            double value = kNaN;
            if (begin < end && !to_number(begin, end, decimal, value)) {
                if (!is_placeholder(begin, end))
                    return false;
                value = kNaN;  // a failed parse may have left a partial value
            }
            result.values.push_back(value);
            return true;
        },
        result.bad_begin, result.bad_end);
    return result;
}

}  // namespace velorin
