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
// thousands separators, no decimal comma, no empty cell.
CellValue ReadCell(std::string_view cell, float* value);

#endif  // HANN_SMOOTH_NUMBER_H
