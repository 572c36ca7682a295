// SPDX-License-Identifier: MIT
#pragma once
// Text put into HTML or XML: every character that markup gives a meaning to is
// written as its entity, so that an instrument's text (a serial number with markup in
// it) shows as the text it is.
#include <string>
#include <string_view>

namespace web {

// & < > " ' as entities; for element content and quoted attribute values alike.
std::string escapeMarkup(std::string_view text);

}  // namespace web
