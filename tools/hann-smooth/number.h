// Reading one CSV cell as a single-precision number, strictly: nothing that is
// not written as a number is taken for one.
#ifndef HANN_SMOOTH_NUMBER_H
#define HANN_SMOOTH_NUMBER_H

#include <string_view>

enum class CellValue {
    kNumber,      // *value holds it
    kNotANumber,  // the text is not in the number syntax
    kOutOfRange,  // finite, but it rounds beyond the largest single-precision value
};

// Surrounding spaces and tabs are ignored. Accepted, with an optional sign:
//   decimal:  digits [. [digits]] or . digits, then optionally e or E,
//             an optional sign and digits (ASCII digits only);
//   nan, inf, infinity, in any mix of upper and lower case.
// A decimal is rounded once, to the nearest single-precision value (ties to
// even), subnormals and zero included; one that rounds to infinity is
// kOutOfRange. Nothing else is accepted: no hexadecimal, no nan(...), no
// thousands separators, no empty cell. With a decimal mark of ',' the cell's
// comma stands for the point, and a point is refused (it may be a thousands
// separator).
//
// With a thousands separator (',' or '.', not the decimal mark), a number may
// also group its whole digits in threes with it (3,516.10; 15.472,71), after
// an optional currency sign ($, € or £) after the sign (-$1,200.50). Grouping
// is all or nothing: 35,16.10 and 1,2345 are refused. 0 is no separator.
CellValue ReadCell(std::string_view cell, float* value, char decimal = '.', char thousands = 0);

// Whether the cell looks like a number with thousands separators (digits
// grouped in threes by ',' or '.', or a currency sign), as a hint for
// --thousands: the separator it would need, or 0.
char ThousandsSeparatorIn(std::string_view cell, char decimal);

// Whether the cell, without spaces and tabs around it, is how files mark a
// missing value: empty, null, NA, N/A or - (in any case), or nan of any sign.
bool IsMissingCell(std::string_view cell);

#endif  // HANN_SMOOTH_NUMBER_H
