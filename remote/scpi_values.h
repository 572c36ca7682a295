// SPDX-License-Identifier: MIT
#pragma once
// Reading a command's parameters as the kinds of data SCPI defines (numbers in a
// quantity with MINimum/MAXimum/DEFault, integers, booleans, one of a set of
// words) and writing numbers into replies, each with the error a script gets
// when the parameter does not fit.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "remote/scpi_parser.h"
#include "remote/scpi_units.h"

namespace scpi {

struct Bounds {
    double min = 0.0;
    double max = 0.0;
    double def = 0.0;
};

// The command's one number in base units; MINimum, MAXimum and DEFault give the
// bounds. No range check: see checkRange.
Error readNumber(const Unit& u, Quantity q, const Bounds& b, double& value);
// DataOutOfRange outside the bounds (and for NaN).
Error checkRange(double value, const Bounds& b);
// A number within the bounds, rounded to the nearest integer before the check.
Error readInteger(const Unit& u, const Bounds& b, int& value);
// The parameters as a list of numbers: at least one, at most `most` (TooMuchData).
Error readNumberList(const Unit& u, Quantity q, const Bounds& b, std::size_t most,
                     std::vector<double>& values);
// ON, OFF, or a number (non-zero after rounding is ON).
Error readBoolean(const Unit& u, bool& value);
// Which of the words (in the mixed-case notation) the one parameter names.
Error readChoice(const Unit& u, std::initializer_list<const char*> words, int& index);
// A setting's query: no parameter (asked false), or MINimum/MAXimum/DEFault.
Error readQueryBound(const Unit& u, const Bounds& b, bool& asked, double& value);
// Any query or command without parameters: ParameterNotAllowed when there are some.
Error expectNoParameters(const Unit& u);

// Locale-independent, shortest form with at most this many significant digits.
std::string formatNumber(double value, int significantDigits);
// The value with the fewest decimals (up to `mostDecimals`, then in full) that
// reads back as the same setting: a setting held in single precision answers
// "-3" rather than "-3.000000517", and the answer sent back changes nothing.
std::string formatSetting(double value, int mostDecimals,
                          const std::function<bool(double)>& sameSetting);

}  // namespace scpi
