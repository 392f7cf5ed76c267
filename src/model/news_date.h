// Reading an article's Date value as a point in time. The parser is INN's
// own, so a date reads here as INN's servers judge it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace feedwatch {

// A Date line's value without the blank after the colon and without trailing
// white space: the whole date as the article gives it.
std::string_view date_value_text(std::string_view as_received);

// The date in Unix seconds (UTC), or none when it cannot be read. A date
// without a zone is read in the local time zone, as INN reads it; an RFC 850
// date ("Tuesday, 13-Jan-98 08:00:00 GMT") as the same date with blanks.
std::optional<std::int64_t> news_date_utc(std::string_view value);

} // namespace feedwatch
