// Numbers from one column of a block of text lines, as the command line
// reads tables: every cell correctly rounded to the nearest double (the
// numbers users wrote with 17 digits come back to the bit), without turning
// any other cell into an object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velorin.hpp"

namespace velorin {

struct ColumnNumbers {
    std::vector<double> values;  // one per line; NaN for an empty or missing cell
    std::int64_t bad_line = -1;  // the first line whose cell is not a number, or -1
    std::size_t bad_begin = 0, bad_end = 0;  // that cell's bytes in the text
};

// Cells of column `column` (from 0) of every line of text[0, size): lines end
// at '\n' (a '\r' before it is dropped; the last line may lack its '\n').
// Cells are separated by `separator`, or by runs of spaces and tabs when it
// is 0 (leading ones ignored); spaces around a cell and double quotes around
// it ("" inside stands for one) are not part of it. A number may use
// `decimal` ('.' or ',') as its decimal mark and may start with '+'; "inf",
// "infinity" and "nan" in any case are numbers; an empty cell, a line without
// this column and the usual placeholders (NA, N/A, #N/A, NULL, None, <NA>, -)
// read as NaN. Anything else stops the parse at that line (bad_line), with
// the values before it filled in.
VELORIN_API ColumnNumbers parse_number_column(const char *text, std::size_t size, char separator,
                                              std::size_t column, char decimal);

struct ColumnTimes {
    std::vector<std::int64_t> seconds;  // since 1970-01-01 00:00:00; INT64_MIN (NaT) for an empty cell
    std::int64_t bad_line = -1;  // the first line whose cell does not fit the format, or -1
    std::size_t bad_begin = 0, bad_end = 0;
};

// Times from column `column` of every line, cells split as above, in a
// format of fixed width: %Y (four digits), %y (two, 1969-2068), %m, %d, %H,
// %M, %S (two digits each) and literal ASCII characters, e.g.
// "%d.%m.%Y %H:%M". Any other directive throws std::invalid_argument. A
// cell of another width, a non-digit where a digit belongs or an impossible
// date (a 31st of April, a 29th of February in 2100) stops the parse there.
VELORIN_API ColumnTimes parse_time_column(const char *text, std::size_t size, char separator,
                                          std::size_t column, const char *format);

}  // namespace velorin
