#include "text_calls.hpp"

#include <stdexcept>
#include <string>

#include "binding_state.hpp"
#include "result_arrays.hpp"
#include "text_columns.hpp"

namespace velorin_module {

namespace {

// A NUL would end the C strings the parser reads: a separator of "\0" would
// mean runs of spaces, and a format would be cut short without a word.
void check_separator(const std::string &separator) {
    if (separator.size() > 1 || separator == std::string(1, '\0'))
        throw std::invalid_argument("separator must be one character (not NUL), or empty for runs of spaces and "
                                    "tabs");
}

}  // namespace

NumberColumn parse_number_column(nb::bytes text, const std::string &separator, std::size_t column,
                                 const std::string &decimal) {
    check_separator(separator);
    if (decimal != "." && decimal != ",")
        throw std::invalid_argument("decimal must be '.' or ','");
    if (separator == decimal)
        throw std::invalid_argument("separator and decimal must differ: 1,5 would be two cells and one number");
    require_initialized();
    velorin::ColumnNumbers parsed;
    {
        // The bytes object stays alive and unchanged (bytes are immutable)
        // while another thread reads its neighbours' blocks.
        nb::gil_scoped_release unlocked;
        parsed = velorin::parse_number_column(text.c_str(), text.size(), separator.empty() ? '\0' : separator[0],
                                              column, decimal[0]);
    }
    return nb::make_tuple(to_numpy(parsed.values), parsed.bad_line, static_cast<std::int64_t>(parsed.bad_begin),
                          static_cast<std::int64_t>(parsed.bad_end));
}

TimeColumn parse_time_column(nb::bytes text, const std::string &separator, std::size_t column,
                             const std::string &format) {
    check_separator(separator);
    if (format.find('\0') != std::string::npos)
        throw std::invalid_argument("format must not contain a NUL character");
    require_initialized();
    velorin::ColumnTimes parsed;
    {
        nb::gil_scoped_release unlocked;
        parsed = velorin::parse_time_column(text.c_str(), text.size(), separator.empty() ? '\0' : separator[0],
                                            column, format.c_str());
    }
    return nb::make_tuple(to_numpy(parsed.seconds), parsed.bad_line, static_cast<std::int64_t>(parsed.bad_begin),
                          static_cast<std::int64_t>(parsed.bad_end));
}

}  // namespace velorin_module
