// A number a server sent that may have to stay unwritten: a hostile server can
// make a count or an article number out of the password it was just given.
// The survey decides once, while it still knows the password; the number is
// then held either as its value or as withheld, and a withheld one keeps only
// the length of its decimal text, so no renderer can write it by mistake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace feedwatch {

class withheld_number {
  public:
    // Unknown: no such number was received.
    withheld_number() = default;
    // A number that may be shown.
    withheld_number(std::int64_t value) : value_(value) {}
    withheld_number(std::optional<std::int64_t> value) : value_(value) {}

    // A number that would show the password: only its decimal length stays.
    static withheld_number withheld(std::size_t digits) {
        withheld_number number;
        number.withheld_digits_ = digits;
        return number;
    }

    // The value where it may be shown; none when unknown or withheld.
    std::optional<std::int64_t> shown() const { return value_; }
    bool is_withheld() const { return withheld_digits_ > 0; }
    // The length of the withheld number's decimal text, sign included; 0 when
    // it is not withheld.
    std::size_t withheld_length() const { return withheld_digits_; }

  private:
    std::optional<std::int64_t> value_;
    std::size_t withheld_digits_ = 0;
};

} // namespace feedwatch
