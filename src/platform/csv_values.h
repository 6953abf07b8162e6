// The values of a CSV field that a numeric column reads although they are
// not plain numbers: the words that R and Python write for missing,
// infinite and logical values, and numbers written with a decimal comma.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace tavro::platform::csv_read {

// What a word stands for: a missing value (NA as R writes it, NaN and nan
// as other tools write a float's NaN), an infinite value (read as a missing
// value: no fit can use one), or a logical value, read as 1 or 0.
enum class WordKind : std::uint8_t { Missing, Infinite, Logical };

struct ValueWord {
    std::string_view text;
    WordKind kind;
    double number;  // a logical value's: 1 or 0
};

// The words, each as it must be written (no blanks, this case).
inline constexpr ValueWord kValueWords[] = {
    {"NA", WordKind::Missing, 0},     {"NaN", WordKind::Missing, 0},      {"nan", WordKind::Missing, 0},
    {"Inf", WordKind::Infinite, 0},   {"-Inf", WordKind::Infinite, 0},    {"inf", WordKind::Infinite, 0},
    {"-inf", WordKind::Infinite, 0},  {"TRUE", WordKind::Logical, 1},     {"FALSE", WordKind::Logical, 0},
    {"True", WordKind::Logical, 1},   {"False", WordKind::Logical, 0},
};
inline constexpr std::size_t kValueWordCount = std::size(kValueWords);
// The word R writes for a missing value: in a text column, a missing value
// when it stands bare, the text NA when quoted.
inline constexpr std::size_t kNotAvailableWord = 0;

// The index in kValueWords of field f, or -1 when it is none of them.
inline int value_word(std::string_view f) {
    if (f.size() < 2 || f.size() > 5) return -1;
    for (std::size_t k = 0; k < kValueWordCount; ++k) {
        if (f == kValueWords[k].text) return static_cast<int>(k);
    }
    return -1;
}

// How a field reads as a number written with a decimal comma.
enum class CommaNumber : std::uint8_t { No, Read, TooLarge };

// Reads field f when it is a number whose decimal mark is a comma, as R's
// write.csv2 and the spreadsheets of most of Europe write them in files
// separated by semicolons ("58,765", "-0,5", "1,5e-10"): one comma, no
// point, and with the comma as a point a number that parse_number reads
// (not a missing value); TooLarge when that number is too large for a
// double. value: the number read (Read).
CommaNumber read_comma_number(std::string_view f, double* value);

}  // namespace tavro::platform::csv_read
