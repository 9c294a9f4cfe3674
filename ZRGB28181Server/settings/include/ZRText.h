// Small text helpers shared by the configuration and the signalling code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Optional blanks and sign, then the leading decimal digits (values beyond
// the int range saturate); nullopt when no digit follows.
std::optional<int> ZRLeadingDecimal(std::string_view text);

// atoi: ZRLeadingDecimal, or 0 when the text does not begin with a number.
inline int ZRDecimalValue(std::string_view text) { return ZRLeadingDecimal(text).value_or(0); }

// True when the bytes are well-formed UTF-8.
bool ZRIsValidUtf8(std::string_view bytes);

// The first max bytes of s, stepping back so no UTF-8 character is split.
std::string ZRCutUtf8(std::string_view s, size_t max);

// Equality without regard to ASCII letter case.
bool ZREqualsNoCase(std::string_view a, std::string_view b);
